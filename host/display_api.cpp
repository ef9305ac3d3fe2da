#include "host/display_api.h"

const DisplayApi& RealDisplayApi() {
    static const DisplayApi api{&::GetDisplayConfigBufferSizes, &::QueryDisplayConfig, &::SetDisplayConfig,
                                &::DisplayConfigGetDeviceInfo, &::EnumDisplayDevicesW, &::EnumDisplaySettingsW,
                                &::Sleep};
    return api;
}
