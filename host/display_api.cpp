/*
 * Fills the table with the real Windows calls, plus a pause that an event can end.
 */
#include "host/display_api.h"

namespace {

bool Settle(HANDLE stop, DWORD milliseconds) {
    if (!stop) {
        ::Sleep(milliseconds);
        return true;
    }
    // A failed wait counts as stopped too: only a time-out gives true.
    return ::WaitForSingleObject(stop, milliseconds) == WAIT_TIMEOUT;
}

}  // namespace

const DisplayApi& RealDisplayApi() {
    static const DisplayApi api{&::GetDisplayConfigBufferSizes, &::QueryDisplayConfig, &::SetDisplayConfig,
                                &::DisplayConfigGetDeviceInfo, &::EnumDisplayDevicesW, &::EnumDisplaySettingsW,
                                &Settle};
    return api;
}
