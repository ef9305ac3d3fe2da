#include "tests/support/fake_display.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace {

std::atomic<FakeDisplay*> g_active{nullptr};

bool SameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

}  // namespace

// The table's functions; each forwards to the active fake under its lock. The checks of the
// arguments are those that Windows makes.
struct FakeDisplay::Hooks {
    static LONG WINAPI GetDisplayConfigBufferSizes(UINT32 flags, UINT32* pathCount, UINT32* modeCount) {
        FakeDisplay* fake = g_active.load();
        if (!fake) return ERROR_INVALID_FUNCTION;
        std::lock_guard<std::mutex> lock(fake->mutex_);
        ++fake->calls_;
        if (!pathCount || !modeCount || (flags != QDC_ALL_PATHS && flags != QDC_ONLY_ACTIVE_PATHS &&
                                         flags != QDC_DATABASE_CURRENT)) {
            return ERROR_INVALID_PARAMETER;
        }
        if (fake->config_.bufferSizesError) return fake->config_.bufferSizesError;
        *pathCount = static_cast<UINT32>(fake->config_.paths.size());
        *modeCount = static_cast<UINT32>(fake->config_.modes.size());
        return ERROR_SUCCESS;
    }

    static LONG WINAPI QueryDisplayConfig(UINT32 flags, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO* paths,
                                          UINT32* modeCount, DISPLAYCONFIG_MODE_INFO* modes,
                                          DISPLAYCONFIG_TOPOLOGY_ID* topology) {
        FakeDisplay* fake = g_active.load();
        if (!fake) return ERROR_INVALID_FUNCTION;
        std::lock_guard<std::mutex> lock(fake->mutex_);
        ++fake->calls_;
        const FakeDisplayConfig& config = fake->config_;
        // The topology is asked for with the database flag, and only with it.
        bool database = flags == QDC_DATABASE_CURRENT;
        if (!pathCount || !paths || !modeCount || !modes || database != (topology != nullptr) ||
            (!database && flags != QDC_ONLY_ACTIVE_PATHS && flags != QDC_ALL_PATHS)) {
            return ERROR_INVALID_PARAMETER;
        }
        LONG error = database ? config.currentQueryError : config.activeQueryError;
        if (error) return error;
        if (*pathCount < config.paths.size() || *modeCount < config.modes.size()) return ERROR_INSUFFICIENT_BUFFER;
        for (size_t i = 0; i < config.paths.size(); ++i) paths[i] = config.paths[i];
        for (size_t i = 0; i < config.modes.size(); ++i) modes[i] = config.modes[i];
        *pathCount = static_cast<UINT32>(config.paths.size());
        *modeCount = static_cast<UINT32>(config.modes.size());
        if (topology) *topology = config.topology;
        return ERROR_SUCCESS;
    }

    static LONG WINAPI SetDisplayConfig(UINT32 pathCount, DISPLAYCONFIG_PATH_INFO* paths, UINT32 modeCount,
                                        DISPLAYCONFIG_MODE_INFO* modes, UINT32 flags) {
        FakeDisplay* fake = g_active.load();
        if (!fake) return ERROR_INVALID_FUNCTION;
        std::lock_guard<std::mutex> lock(fake->mutex_);
        ++fake->calls_;
        RecordedSetDisplayConfig call{flags, paths != nullptr, modes != nullptr, {}, {}, fake->sleeps_.size()};
        if (paths) call.paths.assign(paths, paths + pathCount);
        if (modes) call.modes.assign(modes, modes + modeCount);
        fake->setCalls_.push_back(call);

        FakeDisplayConfig& config = fake->config_;
        const UINT32 topologyFlags =
            flags & (SDC_TOPOLOGY_INTERNAL | SDC_TOPOLOGY_CLONE | SDC_TOPOLOGY_EXTEND | SDC_TOPOLOGY_EXTERNAL);
        const bool supplied = (flags & SDC_USE_SUPPLIED_DISPLAY_CONFIG) != 0;
        if (topologyFlags != 0) {
            // A topology switch takes no arrays and names one topology.
            if (supplied || paths || modes || pathCount || modeCount || (topologyFlags & (topologyFlags - 1))) {
                return ERROR_INVALID_PARAMETER;
            }
            if (config.topologySwitchError) return config.topologySwitchError;
            if ((flags & SDC_APPLY) && config.switchChangesTopology) {
                // The SDC_TOPOLOGY_* bits have the values of the topology ids.
                config.topology = static_cast<DISPLAYCONFIG_TOPOLOGY_ID>(topologyFlags);
            }
            return ERROR_SUCCESS;
        }
        if (supplied) {
            if (!paths || !modes || pathCount == 0) return ERROR_INVALID_PARAMETER;
            for (UINT32 i = 0; i < pathCount; ++i) {
                UINT32 target = paths[i].targetInfo.modeInfoIdx;
                UINT32 source = paths[i].sourceInfo.modeInfoIdx;
                if (source >= modeCount || (target != DISPLAYCONFIG_PATH_MODE_IDX_INVALID && target >= modeCount)) {
                    return ERROR_INVALID_PARAMETER;
                }
            }
            if (config.suppliedConfigError) return config.suppliedConfigError;
            if (flags & SDC_APPLY) {
                config.paths.assign(paths, paths + pathCount);
                config.modes.assign(modes, modes + modeCount);
            }
            return ERROR_SUCCESS;
        }
        return ERROR_INVALID_PARAMETER;
    }

    static LONG WINAPI DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request) {
        FakeDisplay* fake = g_active.load();
        if (!fake) return ERROR_INVALID_FUNCTION;
        std::lock_guard<std::mutex> lock(fake->mutex_);
        ++fake->calls_;
        if (!request || request->type != DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE ||
            request->size != sizeof(DISPLAYCONFIG_TARGET_PREFERRED_MODE)) {
            return ERROR_INVALID_PARAMETER;
        }
        if (!SameLuid(request->adapterId, kAdapter)) return ERROR_INVALID_PARAMETER;
        for (const FakePreferredMode& preferred : fake->config_.preferredModes) {
            if (preferred.targetId != request->id) continue;
            auto* answer = reinterpret_cast<DISPLAYCONFIG_TARGET_PREFERRED_MODE*>(request);
            answer->width = preferred.width;
            answer->height = preferred.height;
            answer->targetMode.targetVideoSignalInfo.activeSize = {preferred.width, preferred.height};
            answer->targetMode.targetVideoSignalInfo.totalSize = {preferred.width, preferred.height};
            return ERROR_SUCCESS;
        }
        return ERROR_NOT_SUPPORTED;
    }

    static BOOL WINAPI EnumDisplayDevicesW(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW info, DWORD flags) {
        FakeDisplay* fake = g_active.load();
        if (!fake) return FALSE;
        std::lock_guard<std::mutex> lock(fake->mutex_);
        ++fake->calls_;
        // Only the adapters are modelled, not the monitors beneath them.
        if (device || !info || info->cb != sizeof(DISPLAY_DEVICEW) || index >= fake->config_.devices.size()) {
            return FALSE;
        }
        const FakeDisplayDevice& source = fake->config_.devices[index];
        std::wcsncpy(info->DeviceName, source.name.c_str(), 31);
        info->DeviceName[31] = L'\0';
        std::wcscpy(info->DeviceString, L"Fake display adapter");
        info->StateFlags = source.stateFlags;
        return TRUE;
    }

    static BOOL WINAPI EnumDisplaySettingsW(LPCWSTR device, DWORD modeNumber, DEVMODEW* mode) {
        FakeDisplay* fake = g_active.load();
        if (!fake) return FALSE;
        std::lock_guard<std::mutex> lock(fake->mutex_);
        ++fake->calls_;
        if (!device || !mode || mode->dmSize != sizeof(DEVMODEW)) return FALSE;
        for (const FakeDisplayDevice& known : fake->config_.devices) {
            if (known.name != device) continue;
            if (modeNumber >= known.modeCount) return FALSE;
            mode->dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
            mode->dmPelsWidth = 640 + 160 * modeNumber;
            mode->dmPelsHeight = 480 + 120 * modeNumber;
            mode->dmBitsPerPel = 32;
            return TRUE;
        }
        return FALSE;
    }

    static bool Settle(HANDLE stop, DWORD milliseconds) {
        FakeDisplay* fake = g_active.load();
        if (!fake) return true;
        {
            std::lock_guard<std::mutex> lock(fake->mutex_);
            ++fake->calls_;
            fake->sleeps_.push_back(milliseconds);
        }
        ::SetEvent(fake->settleBegun_.Get());
        const DWORD real = fake->realSleepMs_.load();
        if (real == 0) return true;
        if (!stop) {
            ::Sleep(real);
            return true;
        }
        return ::WaitForSingleObject(stop, real) == WAIT_TIMEOUT;
    }
};

FakeDisplay::FakeDisplay() : previous_(g_active.exchange(this)) {}

FakeDisplay::~FakeDisplay() { g_active.store(previous_); }

const DisplayApi& FakeDisplay::Api() const {
    static const DisplayApi api{&Hooks::GetDisplayConfigBufferSizes, &Hooks::QueryDisplayConfig,
                                &Hooks::SetDisplayConfig,            &Hooks::DisplayConfigGetDeviceInfo,
                                &Hooks::EnumDisplayDevicesW,         &Hooks::EnumDisplaySettingsW,
                                &Hooks::Settle};
    return api;
}

UINT32 FakeDisplay::AddDisplay(DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY technology, UINT32 targetId, UINT32 sourceWidth,
                               UINT32 sourceHeight, UINT32 preferredWidth, UINT32 preferredHeight) {
    std::lock_guard<std::mutex> lock(mutex_);
    const UINT32 pathIndex = static_cast<UINT32>(config_.paths.size());
    LONG left = 0;
    for (const DISPLAYCONFIG_MODE_INFO& mode : config_.modes) {
        if (mode.infoType == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) {
            left = std::max<LONG>(left, mode.sourceMode.position.x + static_cast<LONG>(mode.sourceMode.width));
        }
    }

    DISPLAYCONFIG_MODE_INFO source = {};
    source.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
    source.id = pathIndex;
    source.adapterId = kAdapter;
    source.sourceMode.width = sourceWidth;
    source.sourceMode.height = sourceHeight;
    source.sourceMode.pixelFormat = DISPLAYCONFIG_PIXELFORMAT_32BPP;
    source.sourceMode.position = {left, 0};

    DISPLAYCONFIG_MODE_INFO target = {};
    target.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
    target.id = targetId;
    target.adapterId = kAdapter;
    target.targetMode.targetVideoSignalInfo.activeSize = {sourceWidth, sourceHeight};
    target.targetMode.targetVideoSignalInfo.totalSize = {sourceWidth, sourceHeight};

    DISPLAYCONFIG_PATH_INFO path = {};
    path.sourceInfo.adapterId = kAdapter;
    path.sourceInfo.id = pathIndex;
    path.sourceInfo.modeInfoIdx = static_cast<UINT32>(config_.modes.size());
    path.targetInfo.adapterId = kAdapter;
    path.targetInfo.id = targetId;
    path.targetInfo.modeInfoIdx = static_cast<UINT32>(config_.modes.size() + 1);
    path.targetInfo.outputTechnology = technology;
    path.targetInfo.targetAvailable = TRUE;
    path.flags = DISPLAYCONFIG_PATH_ACTIVE;

    config_.modes.push_back(source);
    config_.modes.push_back(target);
    config_.paths.push_back(path);
    config_.preferredModes.push_back({targetId, preferredWidth, preferredHeight});
    return pathIndex;
}

void FakeDisplay::AddDevice(const std::wstring& name, DWORD stateFlags, DWORD modeCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.devices.push_back({name, stateFlags, modeCount});
}

std::vector<RecordedSetDisplayConfig> FakeDisplay::SetCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return setCalls_;
}

std::vector<DWORD> FakeDisplay::Sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

int FakeDisplay::CallCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

const DISPLAYCONFIG_SOURCE_MODE& RecordedSourceMode(const RecordedSetDisplayConfig& call, UINT32 pathIndex) {
    return call.modes.at(call.paths.at(pathIndex).sourceInfo.modeInfoIdx).sourceMode;
}
