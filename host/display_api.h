// The platform functions that the display topology code calls, as one table, so that tests can
// stand a fake display configuration in their place.
#pragma once

#include <windows.h>

struct DisplayApi {
    LONG(WINAPI* GetDisplayConfigBufferSizes)(UINT32 flags, UINT32* pathCount, UINT32* modeCount);
    LONG(WINAPI* QueryDisplayConfig)(UINT32 flags, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO* paths,
                                     UINT32* modeCount, DISPLAYCONFIG_MODE_INFO* modes,
                                     DISPLAYCONFIG_TOPOLOGY_ID* topology);
    LONG(WINAPI* SetDisplayConfig)(UINT32 pathCount, DISPLAYCONFIG_PATH_INFO* paths, UINT32 modeCount,
                                   DISPLAYCONFIG_MODE_INFO* modes, UINT32 flags);
    LONG(WINAPI* DisplayConfigGetDeviceInfo)(DISPLAYCONFIG_DEVICE_INFO_HEADER* request);
    BOOL(WINAPI* EnumDisplayDevicesW)(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW info, DWORD flags);
    BOOL(WINAPI* EnumDisplaySettingsW)(LPCWSTR device, DWORD modeNumber, DEVMODEW* mode);
    // The pause after a topology switch: `milliseconds`, or until `stop` (may be null) is
    // signalled. False when it was stopped.
    bool (*Settle)(HANDLE stop, DWORD milliseconds);
};

// The real user32 and kernel32 functions.
const DisplayApi& RealDisplayApi();
