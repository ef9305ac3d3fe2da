#include "host/display_topology.h"

#include <cstdarg>
#include <new>
#include <string>

#include "QuimbelKovaLib.h"
#include "base/format_text.h"

// The display configuration structures as the Windows SDK lays them out.
static_assert(sizeof(DISPLAYCONFIG_PATH_INFO) == 72, "DISPLAYCONFIG_PATH_INFO layout");
static_assert(sizeof(DISPLAYCONFIG_MODE_INFO) == 64, "DISPLAYCONFIG_MODE_INFO layout");
// This size and the two below are also handed to Windows at run time, in header.size, cb and
// dmSize, so a packing option that changed them must stop the build.
static_assert(sizeof(DISPLAYCONFIG_TARGET_PREFERRED_MODE) == 80, "DISPLAYCONFIG_TARGET_PREFERRED_MODE layout");
static_assert(sizeof(DISPLAY_DEVICEW) == 840, "DISPLAY_DEVICEW layout");
static_assert(sizeof(DEVMODEW) == 220, "DEVMODEW layout");

namespace {

// The cause of a failure, for the caller that asked for it (`cause` may be null).
void NoteCause(std::wstring* cause, const wchar_t* format, ...) {
    if (!cause) return;
    va_list args;
    va_start(args, format);
    *cause = FormatTextV(format, args);
    va_end(args);
}

// Indexed by the screen mode, as are kModeNames and kModeTopology: the three tables must keep the
// same order and length, and a mode must be range-checked before it is used as an index.
constexpr UINT32 kSwitchFlags[] = {
    0,                                    // Default: nothing is done
    SDC_APPLY | SDC_TOPOLOGY_INTERNAL,    // LocalOnly 0x81
    SDC_APPLY | SDC_TOPOLOGY_CLONE,       // Clone 0x82
    SDC_APPLY | SDC_TOPOLOGY_EXTEND,      // Extended 0x84
    SDC_APPLY | SDC_TOPOLOGY_EXTERNAL,    // ExternalOnly 0x88
};
const wchar_t* const kModeNames[] = {L"Default", L"LocalOnly", L"Clone", L"Extended", L"ExternalOnly"};
// The first entry only keeps the indexes aligned; SetScreenMode returns for Default before it
// compares topologies.
constexpr DISPLAYCONFIG_TOPOLOGY_ID kModeTopology[] = {
    DISPLAYCONFIG_TOPOLOGY_ID(0), DISPLAYCONFIG_TOPOLOGY_INTERNAL, DISPLAYCONFIG_TOPOLOGY_CLONE,
    DISPLAYCONFIG_TOPOLOGY_EXTEND, DISPLAYCONFIG_TOPOLOGY_EXTERNAL,
};
// SDC_ALLOW_CHANGES lets Windows adjust the supplied modes where the hardware cannot take them
// exactly, instead of rejecting the whole configuration.
constexpr UINT32 kApplySuppliedConfig = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES;  // 0x4A0
// Windows needs a moment after a topology switch before the new paths can be read.
constexpr DWORD kTopologySettleMs = 2500;
// A display counts as present when it offers at least this many modes.
constexpr DWORD kModesOfAPresentDisplay = 4;

// Zeroed arrays for the given counts; false when either cannot be allocated (then neither is).
bool AllocateArrays(DisplayConfigArrays& arrays, UINT32 pathCount, UINT32 modeCount) {
    // The nothrow form turns a failed allocation into a null pointer, which callers report as
    // ERROR_OUTOFMEMORY. A count of zero still yields a non-null pointer, so an empty
    // configuration is not mistaken for a failure.
    arrays.paths.reset(new (std::nothrow) DISPLAYCONFIG_PATH_INFO[pathCount]());
    arrays.modes.reset(new (std::nothrow) DISPLAYCONFIG_MODE_INFO[modeCount]());
    if (!arrays.paths || !arrays.modes) {
        arrays = DisplayConfigArrays{};
        return false;
    }
    // QueryDisplayConfig reads these counts as the capacity of the arrays and overwrites them with
    // the number of entries it filled in, so later loops must use them and not the sizes first
    // asked for.
    arrays.pathCount = pathCount;
    arrays.modeCount = modeCount;
    return true;
}

// The last path of each role: internal output technology for the built-in display, any other
// for the external one.
struct DisplayRoles {
    DISPLAYCONFIG_PATH_INFO* internal = nullptr;
    DISPLAYCONFIG_PATH_INFO* external = nullptr;
};

// The pointers returned lead into active.paths: they are valid only while `active` keeps its
// arrays, and a write through them changes what is later given to SetDisplayConfig. A role without
// a path stays null.
DisplayRoles FindDisplayRoles(DisplayConfigArrays& active) {
    DisplayRoles roles;
    for (UINT32 i = 0; i < active.pathCount; ++i) {
        DISPLAYCONFIG_PATH_INFO& path = active.paths[i];
        if (path.targetInfo.outputTechnology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL) {
            roles.internal = &path;
        } else {
            roles.external = &path;
        }
    }
    return roles;
}

// The mode array entry that names the path's source mode, when it is one.
DISPLAYCONFIG_SOURCE_MODE* SourceModeOf(const DISPLAYCONFIG_PATH_INFO& path, DisplayConfigArrays& active) {
    UINT32 index = path.sourceInfo.modeInfoIdx;
    // Also covers DISPLAYCONFIG_PATH_MODE_IDX_INVALID, the highest 32-bit value, which marks a
    // path without a mode.
    if (index >= active.modeCount) return nullptr;
    DISPLAYCONFIG_MODE_INFO& mode = active.modes[index];
    if (mode.infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) return nullptr;
    return &mode.sourceMode;
}

}  // namespace

// A failed Windows call comes back as E_INTERNAL_ERROR, with its own error number kept only in
// `cause`; a failed allocation comes back as ERROR_OUTOFMEMORY.
LONG GetCurrentTopology(const DisplayApi& api, DISPLAYCONFIG_TOPOLOGY_ID* topology, std::wstring* cause) {
    if (!topology) return ERROR_INVALID_PARAMETER;
    UINT32 pathCount = 0;
    UINT32 modeCount = 0;
    LONG result = api.GetDisplayConfigBufferSizes(QDC_DATABASE_CURRENT, &pathCount, &modeCount);
    if (result != ERROR_SUCCESS) {
        NoteCause(cause, L"GetDisplayConfigBufferSizes(QDC_DATABASE_CURRENT) failed with error %ld", result);
        return E_INTERNAL_ERROR;
    }
    DisplayConfigArrays arrays;
    if (!AllocateArrays(arrays, pathCount, modeCount)) return ERROR_OUTOFMEMORY;
    // Only the topology id is wanted, but the call needs both arrays as well. It reports a
    // topology only for QDC_DATABASE_CURRENT, which is why the active-path query below passes null
    // there.
    result = api.QueryDisplayConfig(QDC_DATABASE_CURRENT, &arrays.pathCount, arrays.paths.get(), &arrays.modeCount,
                                    arrays.modes.get(), topology);
    if (result != ERROR_SUCCESS) {
        NoteCause(cause, L"QueryDisplayConfig(QDC_DATABASE_CURRENT) failed with error %ld", result);
        return E_INTERNAL_ERROR;
    }
    return ERROR_SUCCESS;
}

LONG CountDisplayDevices(const DisplayApi& api, UINT32* count) {
    if (!count) return ERROR_INVALID_PARAMETER;
    *count = 0;
    for (DWORD index = 0;; ++index) {
        DISPLAY_DEVICEW device = {};
        device.cb = sizeof(device);
        if (!api.EnumDisplayDevicesW(nullptr, index, &device, 0)) break;
        if (device.StateFlags == DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
        DWORD modes = 0;
        // Stops at the threshold, so a display with 60 modes costs four calls. One with three
        // modes fails at index 3, leaves `modes` at 3 and is not counted.
        while (modes < kModesOfAPresentDisplay) {
            DEVMODEW mode = {};
            mode.dmSize = sizeof(mode);
            mode.dmDriverExtra = 0;
            if (!api.EnumDisplaySettingsW(device.DeviceName, modes, &mode)) break;
            ++modes;
        }
        if (modes == kModesOfAPresentDisplay) ++*count;
    }
    return ERROR_SUCCESS;
}

LONG QueryActiveDisplayPaths(const DisplayApi& api, DisplayConfigArrays& active, std::wstring* cause) {
    active = DisplayConfigArrays{};
    UINT32 pathCount = 0;
    UINT32 modeCount = 0;
    LONG result = api.GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount);
    if (result != ERROR_SUCCESS) {
        NoteCause(cause, L"GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS) failed with error %ld", result);
        return result;
    }
    DisplayConfigArrays arrays;
    if (!AllocateArrays(arrays, pathCount, modeCount)) return ERROR_OUTOFMEMORY;
    result = api.QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &arrays.pathCount, arrays.paths.get(), &arrays.modeCount,
                                    arrays.modes.get(), nullptr);
    if (result != ERROR_SUCCESS) {
        NoteCause(cause, L"QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS) failed with error %ld", result);
        return result;
    }
    // The caller's arrays are replaced only here, after both calls succeeded; on any earlier
    // return `active` is empty, never half filled.
    active = std::move(arrays);
    return ERROR_SUCCESS;
}

// Hands the arrays over as raw pointers for callers that do not use DisplayConfigArrays. They come
// from new[], so the caller must free them with delete[]; after a failure both pointers are null.
LONG QueryActiveDisplayPaths(const DisplayApi& api, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO** paths,
                             UINT32* modeCount, DISPLAYCONFIG_MODE_INFO** modes) {
    if (!pathCount || !paths || !modeCount || !modes) return ERROR_INVALID_PARAMETER;
    DisplayConfigArrays active;
    LONG result = QueryActiveDisplayPaths(api, active, nullptr);
    *pathCount = active.pathCount;
    *paths = active.paths.release();
    *modeCount = active.modeCount;
    *modes = active.modes.release();
    return result;
}

LONG GetTargetPreferredMode(const DisplayApi& api, LUID adapterId, UINT32 targetId, UINT32* width, UINT32* height) {
    if (!width || !height) return ERROR_INVALID_PARAMETER;
    DISPLAYCONFIG_TARGET_PREFERRED_MODE request = {};
    request.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE;
    request.header.size = sizeof(request);
    request.header.adapterId = adapterId;
    request.header.id = targetId;
    // The header is the first member of the larger request: Windows finds the kind and size of the
    // packet in it and writes the answer into the fields behind it.
    LONG result = api.DisplayConfigGetDeviceInfo(&request.header);
    // On failure the outputs keep the caller's values.
    if (result == ERROR_SUCCESS) {
        *width = request.width;
        *height = request.height;
    }
    return result;
}

// Fits one display per call and expects the extended topology to be active already. It reads
// topology, paths and modes again each time, because the call for the other display may just have
// changed them.
LONG FitSourceToPreferredMode(const DisplayApi& api, DisplayRole role, std::wstring* cause) {
    DISPLAYCONFIG_TOPOLOGY_ID topology = DISPLAYCONFIG_TOPOLOGY_ID(0);
    LONG result = GetCurrentTopology(api, &topology, cause);
    if (result != ERROR_SUCCESS) return result;
    if (topology != DISPLAYCONFIG_TOPOLOGY_EXTEND) {
        NoteCause(cause, L"the topology is %d after the switch to extended, not extended", static_cast<int>(topology));
        return ERROR_BAD_CONFIGURATION;
    }

    DisplayConfigArrays active;
    result = QueryActiveDisplayPaths(api, active, cause);
    if (result != ERROR_SUCCESS) return result;
    DisplayRoles roles = FindDisplayRoles(active);
    // Two external monitors without a built-in panel leave `internal` null and end here. With one
    // internal and two external paths the call goes on, and the external path listed last is the
    // one fitted.
    if (!roles.internal || !roles.external) {
        NoteCause(cause, L"the extended topology's %lu active path(s) are not one internal and one external display",
                         static_cast<unsigned long>(active.pathCount));
        return ERROR_BAD_CONFIGURATION;
    }
    // Both source modes are required, although only the one for `role` is changed.
    DISPLAYCONFIG_SOURCE_MODE* internalSource = SourceModeOf(*roles.internal, active);
    DISPLAYCONFIG_SOURCE_MODE* externalSource = SourceModeOf(*roles.external, active);
    if (!internalSource || !externalSource) {
        NoteCause(cause, L"an active display path of the extended topology names no source mode");
        return ERROR_BAD_CONFIGURATION;
    }

    const DISPLAYCONFIG_PATH_INFO& fitted = role == DisplayRole::Internal ? *roles.internal : *roles.external;
    DISPLAYCONFIG_SOURCE_MODE& source = role == DisplayRole::Internal ? *internalSource : *externalSource;
    UINT32 preferredWidth = 0;
    UINT32 preferredHeight = 0;
    if (GetTargetPreferredMode(api, fitted.targetInfo.adapterId, fitted.targetInfo.id, &preferredWidth,
                               &preferredHeight) != ERROR_SUCCESS) {
        // A display that does not report its preferred mode (some virtual and wireless
        // targets cannot) keeps its desktop area: the topology itself is already in place,
        // and the other display may still be fitted.
        return ERROR_SUCCESS;
    }
    // Width alone decides, and an area is only ever widened. With a preferred mode of 1920x1080, a
    // 1280x720 source becomes 1920x1080, while a 2560x1440 source is left as it is.
    if (source.width >= preferredWidth) return ERROR_SUCCESS;

    source.width = preferredWidth;
    source.height = preferredHeight;
    // Windows picks target modes that suit the new source modes.
    roles.internal->targetInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
    roles.external->targetInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
    // `source` refers into active.modes, so the new size is already in the arrays. All active
    // paths go back, not just the fitted one, since the call describes the complete configuration.
    result = api.SetDisplayConfig(active.pathCount, active.paths.get(), active.modeCount, active.modes.get(),
                                  kApplySuppliedConfig);
    if (result != ERROR_SUCCESS) {
        NoteCause(cause, L"SetDisplayConfig(flags 0x%lX) failed with error %ld, fitting the %ls display to %lux%lu",
                         static_cast<unsigned long>(kApplySuppliedConfig), result,
                         role == DisplayRole::Internal ? L"internal" : L"external",
                         static_cast<unsigned long>(preferredWidth), static_cast<unsigned long>(preferredHeight));
    }
    return result;
}

// Returns a Windows error code or E_INTERNAL_ERROR, not an HRESULT to pass on; SetScreenMode turns
// everything but ERROR_SUCCESS into E_INTERNAL_ERROR.
LONG ApplyExtendedTopology(const DisplayApi& api, HANDLE stop, std::wstring* cause) {
    DISPLAYCONFIG_TOPOLOGY_ID topology = DISPLAYCONFIG_TOPOLOGY_ID(0);
    LONG result = GetCurrentTopology(api, &topology, cause);
    if (result != ERROR_SUCCESS) return result;
    // SetScreenMode makes the same test, but a direct call to this function relies on it here. It
    // comes before the switch, so a refusal leaves the screens untouched.
    if (topology == DISPLAYCONFIG_TOPOLOGY_INTERNAL) {
        UINT32 displays = 0;
        result = CountDisplayDevices(api, &displays);
        if (result != ERROR_SUCCESS) return result;
        if (displays < 2) {
            NoteCause(cause, L"%lu display(s) present; the extended topology needs two", static_cast<unsigned long>(displays));
            return ERROR_BAD_CONFIGURATION;
        }
    }
    // When the topology is already extended, the switch and its pause are skipped but both
    // displays are still fitted.
    if (topology != DISPLAYCONFIG_TOPOLOGY_EXTEND) {
        result = api.SetDisplayConfig(0, nullptr, 0, nullptr, kSwitchFlags[Extended]);
        if (result != ERROR_SUCCESS) {
            NoteCause(cause, L"SetDisplayConfig(flags 0x%lX) failed with error %ld, switching to Extended",
                             static_cast<unsigned long>(kSwitchFlags[Extended]), result);
            return result;
        }
        // Being stopped does not undo the switch: the screens stay extended, unfitted, and the
        // caller gets a failure.
        if (!api.Settle(stop, kTopologySettleMs)) {
            NoteCause(cause, L"the pause after the switch to Extended was cut short");
            return ERROR_CANCELLED;
        }
    }
    result = FitSourceToPreferredMode(api, DisplayRole::Internal, cause);
    if (result != ERROR_SUCCESS) return result;
    // Reached only when the internal display was fitted or needed no change.
    return FitSourceToPreferredMode(api, DisplayRole::External, cause);
}

HRESULT SetScreenMode(int mode, const DisplayApi& api, HANDLE stop, std::wstring* cause) {
    if (mode == Default) return S_SUCCESS;
    // Negative values are out of range too.
    if (static_cast<unsigned>(mode) > static_cast<unsigned>(ExternalOnly)) {
        NoteCause(cause, L"the screen mode %d%ls cannot be set: use Default (0), LocalOnly (1), Clone (2), Extended (3) or "
                         L"ExternalOnly (4)", mode, mode == Invalid ? L" (Invalid)" : L"");
        return E_INVALID_PARAMETER;
    }

    DISPLAYCONFIG_TOPOLOGY_ID topology = DISPLAYCONFIG_TOPOLOGY_ID(0);
    if (GetCurrentTopology(api, &topology, cause) != ERROR_SUCCESS) return E_INTERNAL_ERROR;
    if (topology == DISPLAYCONFIG_TOPOLOGY_INTERNAL) {
        UINT32 displays = 0;
        if (CountDisplayDevices(api, &displays) != ERROR_SUCCESS) return E_INTERNAL_ERROR;
        if (mode != LocalOnly && displays < 2) {
            NoteCause(cause, L"only the built-in display is in use and %lu display(s) are present; %ls needs two",
                             static_cast<unsigned long>(displays), kModeNames[mode]);
            return E_INVALID_DISPLAY_TOPOLOGY;
        }
    }
    if (mode == Extended) return ApplyExtendedTopology(api, stop, cause) == ERROR_SUCCESS ? S_SUCCESS : E_INTERNAL_ERROR;

    if (topology == kModeTopology[mode]) return S_SUCCESS;
    LONG result = api.SetDisplayConfig(0, nullptr, 0, nullptr, kSwitchFlags[mode]);
    if (result != ERROR_SUCCESS) {
        NoteCause(cause, L"SetDisplayConfig(flags 0x%lX) failed with error %ld, switching to %ls",
                         static_cast<unsigned long>(kSwitchFlags[mode]), result, kModeNames[mode]);
        return E_INTERNAL_ERROR;
    }
    return S_SUCCESS;
}
