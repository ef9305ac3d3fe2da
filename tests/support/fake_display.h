// A display configuration in memory that stands in for the platform's through a DisplayApi
// table: the current topology, the active paths with their output technology and mode
// indices, the mode entries, each target's preferred mode and the display devices with their
// state flags and mode counts. It records every SetDisplayConfig call and every settling pause
// (which returns at once unless told otherwise).
//
// The table's functions reach the fake that was constructed last and still exists (one per
// process at a time). Set the configuration up before the code under test runs and destroy the
// fake only after it stopped calling; the records may be read from any thread meanwhile.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "host/display_api.h"

struct FakeDisplayDevice {
    std::wstring name;  // "\\.\DISPLAY1"
    DWORD stateFlags;
    DWORD modeCount;  // EnumDisplaySettingsW answers mode numbers below this
};

struct FakePreferredMode {
    UINT32 targetId;
    UINT32 width;
    UINT32 height;
};

struct FakeDisplayConfig {
    DISPLAYCONFIG_TOPOLOGY_ID topology = DISPLAYCONFIG_TOPOLOGY_INTERNAL;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;  // all active
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    std::vector<FakePreferredMode> preferredModes;  // a target without one answers ERROR_NOT_SUPPORTED
    std::vector<FakeDisplayDevice> devices;

    // Errors the functions return instead of working (0: they work).
    LONG bufferSizesError = 0;
    LONG currentQueryError = 0;  // QueryDisplayConfig with QDC_DATABASE_CURRENT
    LONG activeQueryError = 0;   // QueryDisplayConfig with QDC_ONLY_ACTIVE_PATHS
    LONG topologySwitchError = 0;  // SetDisplayConfig with a topology flag
    LONG suppliedConfigError = 0;  // SetDisplayConfig with supplied arrays
    // When false, a topology switch reports success and changes nothing.
    bool switchChangesTopology = true;
};

struct RecordedSetDisplayConfig {
    UINT32 flags;
    bool hasPaths;
    bool hasModes;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    size_t sleepsBefore;  // how many Sleep calls came before this call
};

class FakeDisplay {
public:
    // The adapter of every path the builder adds.
    static constexpr LUID kAdapter = {0x4B0A, 0};

    FakeDisplay();
    ~FakeDisplay();
    FakeDisplay(const FakeDisplay&) = delete;
    FakeDisplay& operator=(const FakeDisplay&) = delete;

    const DisplayApi& Api() const;
    FakeDisplayConfig& Config() { return config_; }

    // Adds an active path to target `targetId` with its own source mode (the desktop area,
    // placed right of the previous one), a target mode of the same size, and the target's
    // preferred mode; returns the path's index.
    UINT32 AddDisplay(DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY technology, UINT32 targetId, UINT32 sourceWidth,
                      UINT32 sourceHeight, UINT32 preferredWidth, UINT32 preferredHeight);
    void AddDevice(const std::wstring& name, DWORD stateFlags, DWORD modeCount);

    // Makes the table's settling pause really wait this long, or until its stop event (0, the
    // default: it only records).
    void SetRealSleepMs(DWORD ms) { realSleepMs_ = ms; }
    // Signalled (manual reset) once a settling pause has begun.
    HANDLE SettleBegun() const { return settleBegun_.Get(); }

    // Records.
    std::vector<RecordedSetDisplayConfig> SetCalls() const;
    std::vector<DWORD> Sleeps() const;
    int CallCount() const;  // calls of any function of the table

private:
    struct Hooks;
    friend struct Hooks;

    mutable std::mutex mutex_;
    FakeDisplayConfig config_;
    std::vector<RecordedSetDisplayConfig> setCalls_;
    std::vector<DWORD> sleeps_;
    int calls_ = 0;
    std::atomic<DWORD> realSleepMs_{0};
    UniqueHandle settleBegun_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    FakeDisplay* previous_ = nullptr;
};

// The source mode of the path at `pathIndex` in a recorded call's arrays.
const DISPLAYCONFIG_SOURCE_MODE& RecordedSourceMode(const RecordedSetDisplayConfig& call, UINT32 pathIndex);
