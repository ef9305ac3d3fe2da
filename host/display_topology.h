// Switching the local display topology (built-in only, clone, extended, external only).
#pragma once

#include <windows.h>

#include "host/display_api.h"

enum class DisplayRole { Internal, External };

// Returns a ReturnCode: S_SUCCESS, E_INVALID_PARAMETER, E_INVALID_DISPLAY_TOPOLOGY or
// E_INTERNAL_ERROR. `mode` is an SM value.
HRESULT SetScreenMode(int mode, const DisplayApi& api = RealDisplayApi());

// The steps of SetScreenMode; each returns 0 or a Win32 error code (GetCurrentTopology
// returns E_INTERNAL_ERROR when a display function fails).
LONG GetCurrentTopology(const DisplayApi& api, DISPLAYCONFIG_TOPOLOGY_ID* topology);
LONG CountDisplayDevices(const DisplayApi& api, UINT32* count);
LONG QueryActiveDisplayPaths(const DisplayApi& api, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO** paths,
                             UINT32* modeCount, DISPLAYCONFIG_MODE_INFO** modes);
LONG GetTargetPreferredMode(const DisplayApi& api, LUID adapterId, UINT32 targetId, UINT32* width, UINT32* height);
LONG FitSourceToPreferredMode(const DisplayApi& api, DisplayRole role);
LONG ApplyExtendedTopology(const DisplayApi& api);
