// Switching the local display topology (built-in only, clone, extended, external only).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "host/display_api.h"

enum class DisplayRole { Internal, External };

// Returns a ReturnCode: S_SUCCESS, E_INVALID_PARAMETER, E_INVALID_DISPLAY_TOPOLOGY or
// E_INTERNAL_ERROR, and on a failure its cause (when `cause` is not null). `mode` is an SM value.
// When `stop` (may be null) is signalled during the pause after a topology switch, the rest is
// left undone (E_INTERNAL_ERROR).
HRESULT SetScreenMode(int mode, const DisplayApi& api = RealDisplayApi(), HANDLE stop = nullptr,
                      std::wstring* cause = nullptr);

// The path and mode arrays of one display configuration query, owned.
struct DisplayConfigArrays {
    UINT32 pathCount = 0;
    std::unique_ptr<DISPLAYCONFIG_PATH_INFO[]> paths;
    UINT32 modeCount = 0;
    std::unique_ptr<DISPLAYCONFIG_MODE_INFO[]> modes;
};

// The steps of SetScreenMode; each returns 0 or a Win32 error code (GetCurrentTopology
// returns E_INTERNAL_ERROR when a display function fails).
// The steps that can fail for a reason of their own say it in `cause` (may be null).
LONG GetCurrentTopology(const DisplayApi& api, DISPLAYCONFIG_TOPOLOGY_ID* topology, std::wstring* cause = nullptr);
LONG CountDisplayDevices(const DisplayApi& api, UINT32* count);
// The active paths and their modes. The raw form hands both arrays to the caller, who frees
// them with delete[]; on failure both pointers are null and both counts 0.
LONG QueryActiveDisplayPaths(const DisplayApi& api, DisplayConfigArrays& active, std::wstring* cause = nullptr);
LONG QueryActiveDisplayPaths(const DisplayApi& api, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO** paths,
                             UINT32* modeCount, DISPLAYCONFIG_MODE_INFO** modes);
LONG GetTargetPreferredMode(const DisplayApi& api, LUID adapterId, UINT32 targetId, UINT32* width, UINT32* height);
LONG FitSourceToPreferredMode(const DisplayApi& api, DisplayRole role, std::wstring* cause = nullptr);
LONG ApplyExtendedTopology(const DisplayApi& api, HANDLE stop = nullptr, std::wstring* cause = nullptr);
