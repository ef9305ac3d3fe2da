// SetScreenMode and its steps against a fake display configuration (the platform's cannot be
// switched here): which calls reach the display configuration, with which flags and arrays,
// and what the caller gets back.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "QuimbelKovaLib.h"
#include "host/display_topology.h"
#include "tests/support/fake_display.h"

namespace {

constexpr UINT32 kSwitchToExtend = SDC_APPLY | SDC_TOPOLOGY_EXTEND;
// SDC_APPLY (0x80) and SDC_USE_SUPPLIED_DISPLAY_CONFIG (0x20) with SDC_ALLOW_CHANGES (0x400),
// which lets Windows adjust the supplied modes if it has to.
constexpr UINT32 kApplySupplied = 0x4A0;
constexpr auto kInternal = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL;
constexpr auto kHdmi = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI;
constexpr auto kWireless = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_MIRACAST;

// Every TEST_F gets a new fixture, so its fake starts with no recorded calls. Within one test the
// records add up over all calls of Set.
class ScreenModeTest : public ::testing::Test {
protected:
    // Two displays present, enough for every mode.
    void AddTwoDevices() {
        // The last argument is the number of modes. Both devices have more than the four that
        // CountDisplayDevices asks for, so both count.
        fake_.AddDevice(L"\\\\.\\DISPLAY1", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE, 30);
        fake_.AddDevice(L"\\\\.\\DISPLAY2", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 12);
    }
    // A built-in display (path 0) and a wireless one (path 1), both narrower than preferred
    // unless told otherwise.
    void AddLaptopWithRemoteScreen(UINT32 internalWidth = 1280, UINT32 externalWidth = 1024) {
        // The arguments are the connector, the target id, the current desktop size and the
        // preferred size. Only the width decides whether a display gets fitted.
        fake_.AddDisplay(kInternal, 100, internalWidth, 800, 1920, 1200);
        fake_.AddDisplay(kWireless, 200, externalWidth, 768, 1920, 1080);
    }
    HRESULT Set(int mode) { return SetScreenMode(mode, fake_.Api()); }

    FakeDisplay fake_;
};

TEST_F(ScreenModeTest, DefaultAndOutOfRangeModesTouchNothing) {
    AddTwoDevices();
    AddLaptopWithRemoteScreen();
    EXPECT_EQ(S_SUCCESS, Set(Default));
    // Takes in both ends of the int range and the neighbours of the allowed modes, so a check of
    // one side only would fail.
    for (int mode : {static_cast<int>(Invalid), 6, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(E_INVALID_PARAMETER, Set(mode));
    }
    // The count covers queries too: these modes must be settled before the display configuration
    // is even read.
    EXPECT_EQ(0, fake_.CallCount());
}

// Extended has no row because it does more than switch: even when already in place, it goes on to
// fit the displays.
TEST_F(ScreenModeTest, ModeAlreadyInPlaceMakesNoChange) {
    struct {
        int mode;
        DISPLAYCONFIG_TOPOLOGY_ID topology;
    } const cases[] = {{LocalOnly, DISPLAYCONFIG_TOPOLOGY_INTERNAL},
                       {Clone, DISPLAYCONFIG_TOPOLOGY_CLONE},
                       {ExternalOnly, DISPLAYCONFIG_TOPOLOGY_EXTERNAL}};
    AddTwoDevices();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fake_.Config().topology = c.topology;
        EXPECT_EQ(S_SUCCESS, Set(c.mode));
    }
    EXPECT_TRUE(fake_.SetCalls().empty());
}

// The low bits name the target topology and 0x80 is SDC_APPLY: 0x81 is internal, 0x82 clone and
// 0x88 external. SetDisplayConfig wants no path or mode arrays with these flags, as Windows takes
// the configuration from its database.
TEST_F(ScreenModeTest, SwitchesWithTheModesFlagsAndNoArrays) {
    struct {
        int mode;
        DISPLAYCONFIG_TOPOLOGY_ID from;
        UINT32 flags;
    } const cases[] = {{LocalOnly, DISPLAYCONFIG_TOPOLOGY_EXTEND, 0x81},
                       {LocalOnly, DISPLAYCONFIG_TOPOLOGY_EXTERNAL, 0x81},
                       {Clone, DISPLAYCONFIG_TOPOLOGY_INTERNAL, 0x82},
                       {Clone, DISPLAYCONFIG_TOPOLOGY_EXTEND, 0x82},
                       {ExternalOnly, DISPLAYCONFIG_TOPOLOGY_INTERNAL, 0x88},
                       {ExternalOnly, DISPLAYCONFIG_TOPOLOGY_CLONE, 0x88}};
    AddTwoDevices();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " from " << c.from);
        // Set anew for each row, because a successful switch changes the topology of the fake.
        fake_.Config().topology = c.from;
        size_t before = fake_.SetCalls().size();
        EXPECT_EQ(S_SUCCESS, Set(c.mode));
        auto calls = fake_.SetCalls();
        // An ASSERT, so that a missing call ends the test before back() is used on a vector that
        // may be empty.
        ASSERT_EQ(before + 1, calls.size());
        EXPECT_EQ(c.flags, calls.back().flags);
        EXPECT_FALSE(calls.back().hasPaths);
        EXPECT_FALSE(calls.back().hasModes);
    }
    // The wait after a switch belongs to Extended alone, which has to read the new paths
    // afterwards.
    EXPECT_TRUE(fake_.Sleeps().empty());
}

TEST_F(ScreenModeTest, DisplayCountIsConsultedOnlyInTheInternalTopology) {
    // No display device at all: only the internal topology asks for two.
    fake_.Config().topology = DISPLAYCONFIG_TOPOLOGY_CLONE;
    EXPECT_EQ(S_SUCCESS, Set(ExternalOnly));
    ASSERT_EQ(1u, fake_.SetCalls().size());
    EXPECT_EQ(0x88u, fake_.SetCalls()[0].flags);

    fake_.Config().topology = DISPLAYCONFIG_TOPOLOGY_INTERNAL;
    for (int mode : {Clone, Extended, ExternalOnly}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(E_INVALID_DISPLAY_TOPOLOGY, Set(mode));
    }
    // LocalOnly is already in place here and needs no second display. The count stays at the one
    // call made from clone above, so the three refused modes never reached SetDisplayConfig.
    EXPECT_EQ(S_SUCCESS, Set(LocalOnly));
    EXPECT_EQ(1u, fake_.SetCalls().size());
}

// A device counts with four modes or more, attached to the desktop or not. It is left out if
// mirroring is its only flag; in the last row the mirroring driver that is also attached counts,
// the device without modes does not, and the one with five does, which gives 2.
TEST(CountDisplayDevicesTest, CountsDevicesWithFourModesExceptPureMirroringDrivers) {
    struct Device {
        DWORD flags;
        DWORD modes;
    };
    struct {
        const char* what;
        std::vector<Device> devices;
        UINT32 count;
    } const cases[] = {
        {"none", {}, 0},
        {"two displays", {{DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 20}, {0, 4}}, 2},
        {"fewer than four modes", {{DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 20}, {DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 3}}, 1},
        {"mirroring driver alone", {{DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 20}, {DISPLAY_DEVICE_MIRRORING_DRIVER, 20}}, 1},
        {"mirroring among other flags",
         {{DISPLAY_DEVICE_MIRRORING_DRIVER | DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 20}, {0, 0}, {0, 5}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisplay fake;
        int index = 0;
        for (const Device& device : c.devices) {
            fake.AddDevice(L"\\\\.\\DISPLAY" + std::to_wstring(++index), device.flags, device.modes);
        }
        // No row expects 99, so a count that was never written shows up, above all in the row
        // without devices.
        UINT32 count = 99;
        EXPECT_EQ(ERROR_SUCCESS, CountDisplayDevices(fake.Api(), &count));
        EXPECT_EQ(c.count, count);
    }
}

// No devices are added, since the display count is not asked for when starting from clone. The
// three calls have to come in this order: the switch, the fit of the built-in display, then the
// fit of the other.
TEST_F(ScreenModeTest, ExtendedFromCloneSwitchesWaitsAndWidensInternalThenExternal) {
    fake_.Config().topology = DISPLAYCONFIG_TOPOLOGY_CLONE;
    AddLaptopWithRemoteScreen(1280, 1024);

    EXPECT_EQ(S_SUCCESS, Set(Extended));

    auto calls = fake_.SetCalls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(kSwitchToExtend, calls[0].flags);
    EXPECT_FALSE(calls[0].hasPaths || calls[0].hasModes);
    // One wait of 2500 ms, recorded by the fake instead of slept. The sleepsBefore values place it
    // after the switch and before the first fit.
    EXPECT_EQ(std::vector<DWORD>{2500}, fake_.Sleeps());
    EXPECT_EQ(0u, calls[0].sleepsBefore);

    // The built-in display first: its desktop area takes the preferred size, the other's stays.
    EXPECT_EQ(kApplySupplied, calls[1].flags);
    EXPECT_EQ(1u, calls[1].sleepsBefore);
    EXPECT_EQ(1920u, RecordedSourceMode(calls[1], 0).width);
    EXPECT_EQ(1200u, RecordedSourceMode(calls[1], 0).height);
    EXPECT_EQ(1024u, RecordedSourceMode(calls[1], 1).width);
    EXPECT_EQ(768u, RecordedSourceMode(calls[1], 1).height);
    // Both paths give up their target mode in this first fit, although only the built-in display
    // changes its size.
    for (const auto& path : calls[1].paths) EXPECT_EQ(DISPLAYCONFIG_PATH_MODE_IDX_INVALID, path.targetInfo.modeInfoIdx);

    EXPECT_EQ(kApplySupplied, calls[2].flags);
    // The second fit builds on the result of the first: path 0 is still 1920 wide, so applying the
    // external size does not undo the built-in one.
    EXPECT_EQ(1920u, RecordedSourceMode(calls[2], 0).width);
    EXPECT_EQ(1920u, RecordedSourceMode(calls[2], 1).width);
    EXPECT_EQ(1080u, RecordedSourceMode(calls[2], 1).height);
}

// Only widths are compared, and only for being smaller. At 1920 wide and 800 high the built-in
// display is left alone although 1200 lines are preferred; at 1919 it is fitted. A display wider
// than preferred, such as 2560 against 1920, is never narrowed.
TEST_F(ScreenModeTest, ExtendedWidensOnlyWhatIsNarrowerThanPreferred) {
    struct {
        const char* what;
        DISPLAYCONFIG_TOPOLOGY_ID from;
        UINT32 internalWidth;
        UINT32 externalWidth;
        size_t sleeps;
        std::vector<UINT32> flags;
    } const cases[] = {
        {"from clone, both wide", DISPLAYCONFIG_TOPOLOGY_CLONE, 1920, 2560, 1, {kSwitchToExtend}},
        {"extended, both wide", DISPLAYCONFIG_TOPOLOGY_EXTEND, 1920, 1920, 0, {}},
        {"extended, internal narrow", DISPLAYCONFIG_TOPOLOGY_EXTEND, 1919, 1920, 0, {kApplySupplied}},
        {"extended, external narrow", DISPLAYCONFIG_TOPOLOGY_EXTEND, 2000, 800, 0, {kApplySupplied}},
        {"from internal with two displays", DISPLAYCONFIG_TOPOLOGY_INTERNAL, 1920, 800, 1,
         {kSwitchToExtend, kApplySupplied}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fake for each row, because displays and recorded calls would otherwise pile up from
        // row to row.
        FakeDisplay fake;
        fake.AddDevice(L"\\\\.\\DISPLAY1", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 8);
        fake.AddDevice(L"\\\\.\\DISPLAY2", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 8);
        fake.Config().topology = c.from;
        fake.AddDisplay(kInternal, 100, c.internalWidth, 800, 1920, 1200);
        fake.AddDisplay(kHdmi, 200, c.externalWidth, 768, 1920, 1080);
        EXPECT_EQ(S_SUCCESS, SetScreenMode(Extended, fake.Api()));
        std::vector<UINT32> flags;
        for (const auto& call : fake.SetCalls()) flags.push_back(call.flags);
        EXPECT_EQ(c.flags, flags);
        EXPECT_EQ(c.sleeps, fake.Sleeps().size());
    }
}

// The preferred sizes all differ, so the result shows which path was chosen: 1600x900 can only
// come from the second built-in display and 1280x720 only from the last external one.
TEST_F(ScreenModeTest, TheLastPathOfEachRoleIsTheOneFitted) {
    fake_.Config().topology = DISPLAYCONFIG_TOPOLOGY_EXTEND;
    fake_.AddDisplay(kInternal, 100, 800, 600, 1920, 1200);   // earlier internal, narrow: ignored
    fake_.AddDisplay(kHdmi, 200, 800, 600, 1920, 1080);       // earlier external, narrow: ignored
    fake_.AddDisplay(kInternal, 300, 1280, 800, 1600, 900);   // the built-in display
    fake_.AddDisplay(kWireless, 400, 1024, 768, 1280, 720);   // the external display

    EXPECT_EQ(S_SUCCESS, Set(Extended));

    auto calls = fake_.SetCalls();
    // One call for each role, not for each path: the earlier displays are narrower than preferred
    // too, yet get no call of their own.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(1600u, RecordedSourceMode(calls[0], 2).width);
    EXPECT_EQ(900u, RecordedSourceMode(calls[0], 2).height);
    EXPECT_EQ(1280u, RecordedSourceMode(calls[1], 3).width);
    EXPECT_EQ(720u, RecordedSourceMode(calls[1], 3).height);
    for (const auto& call : calls) {
        EXPECT_EQ(800u, RecordedSourceMode(call, 0).width);
        EXPECT_EQ(800u, RecordedSourceMode(call, 1).width);
        // Only the two fitted paths leave their target modes to Windows.
        EXPECT_NE(DISPLAYCONFIG_PATH_MODE_IDX_INVALID, call.paths[0].targetInfo.modeInfoIdx);
        EXPECT_NE(DISPLAYCONFIG_PATH_MODE_IDX_INVALID, call.paths[1].targetInfo.modeInfoIdx);
        EXPECT_EQ(DISPLAYCONFIG_PATH_MODE_IDX_INVALID, call.paths[2].targetInfo.modeInfoIdx);
        EXPECT_EQ(DISPLAYCONFIG_PATH_MODE_IDX_INVALID, call.paths[3].targetInfo.modeInfoIdx);
    }
}

// A missing built-in display is an error that ends the fitting. The external displays are 1024
// wide with 1920 preferred, yet the switch remains the only call.
TEST_F(ScreenModeTest, ExtendedWithoutBuiltInDisplaySwitchesAndStillFails) {
    fake_.Config().topology = DISPLAYCONFIG_TOPOLOGY_CLONE;
    fake_.AddDisplay(kHdmi, 100, 1024, 768, 1920, 1080);
    fake_.AddDisplay(kWireless, 200, 1024, 768, 1920, 1080);

    EXPECT_EQ(E_INTERNAL_ERROR, Set(Extended));

    auto calls = fake_.SetCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(kSwitchToExtend, calls[0].flags);
    EXPECT_EQ(std::vector<DWORD>{2500}, fake_.Sleeps());
    EXPECT_EQ(DISPLAYCONFIG_TOPOLOGY_EXTEND, fake_.Config().topology);  // not undone
}

// An unreadable preferred mode only skips that one display and the call still succeeds, unlike a
// missing built-in display, which fails it.
TEST_F(ScreenModeTest, ADisplayWithoutReadablePreferredModeKeepsItsDesktopArea) {
    fake_.Config().topology = DISPLAYCONFIG_TOPOLOGY_EXTEND;
    AddLaptopWithRemoteScreen(1280, 1024);
    fake_.Config().preferredModes.erase(fake_.Config().preferredModes.begin());  // the built-in display's

    EXPECT_EQ(S_SUCCESS, Set(Extended));

    auto calls = fake_.SetCalls();
    ASSERT_EQ(1u, calls.size());  // the external display is still fitted
    EXPECT_EQ(1280u, RecordedSourceMode(calls[0], 0).width);
    EXPECT_EQ(1920u, RecordedSourceMode(calls[0], 1).width);
}

// Starting from external means that each mode here needs a switch, and that the display count is
// not asked for, so no devices are added.
TEST_F(ScreenModeTest, EveryFailureOnTheWayIsAnInternalError) {
    struct {
        const char* what;
        int mode;
        void (*spoil)(FakeDisplayConfig&);
        // Counts attempts, failed ones included. A failing switch gives 1; a failing fit gives 2,
        // the switch and the built-in display's fit, after which the external display is not
        // tried.
        size_t setCalls;
    } const cases[] = {
        {"buffer sizes", Clone, [](FakeDisplayConfig& c) { c.bufferSizesError = ERROR_ACCESS_DENIED; }, 0},
        {"current topology", LocalOnly, [](FakeDisplayConfig& c) { c.currentQueryError = ERROR_GEN_FAILURE; }, 0},
        {"topology switch", Clone, [](FakeDisplayConfig& c) { c.topologySwitchError = ERROR_GEN_FAILURE; }, 1},
        {"switch to extended", Extended, [](FakeDisplayConfig& c) { c.topologySwitchError = ERROR_GEN_FAILURE; }, 1},
        {"switch not taking effect", Extended, [](FakeDisplayConfig& c) { c.switchChangesTopology = false; }, 1},
        {"active paths", Extended, [](FakeDisplayConfig& c) { c.activeQueryError = ERROR_GEN_FAILURE; }, 1},
        {"fitting", Extended, [](FakeDisplayConfig& c) { c.suppliedConfigError = ERROR_GEN_FAILURE; }, 2},
        {"source index out of range", Extended,
         [](FakeDisplayConfig& c) { c.paths[1].sourceInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID; }, 1},
        {"source index names a target mode", Extended,
         [](FakeDisplayConfig& c) { c.paths[0].sourceInfo.modeInfoIdx = c.paths[0].targetInfo.modeInfoIdx; }, 1},
    };
    // In the row with a bad source index on path 1, the external display, the count stays at 1.
    // The built-in display is narrow too, so the index must be found bad before either fit is
    // applied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisplay fake;
        fake.Config().topology = DISPLAYCONFIG_TOPOLOGY_EXTERNAL;
        fake.AddDisplay(kInternal, 100, 1280, 800, 1920, 1200);
        fake.AddDisplay(kHdmi, 200, 1024, 768, 1920, 1080);
        // Has to follow AddDisplay, because the last two rows change entries of paths that do not
        // exist before.
        c.spoil(fake.Config());
        EXPECT_EQ(E_INTERNAL_ERROR, SetScreenMode(c.mode, fake.Api()));
        EXPECT_EQ(c.setCalls, fake.SetCalls().size());
        if (c.mode == Extended) {
            // The wait follows only a switch that succeeded.
            bool switched = !fake.SetCalls().empty() && fake.Config().topologySwitchError == 0;
            EXPECT_EQ(switched ? 1u : 0u, fake.Sleeps().size());
        }
    }
}

// The steps' own results, which SetScreenMode never passes on.
TEST(DisplayStepsTest, ReportWin32CodesAndHandOverTheirArrays) {
    FakeDisplay fake;
    fake.AddDisplay(kInternal, 100, 1280, 800, 1920, 1200);
    fake.AddDisplay(kHdmi, 200, 1024, 768, 3840, 2160);

    // Starts at 9 so that the counts checked below, 2 and 4 at first and 0 after a failure, can
    // only come from the function.
    UINT32 pathCount = 9;
    UINT32 modeCount = 9;
    DISPLAYCONFIG_PATH_INFO* paths = nullptr;
    DISPLAYCONFIG_MODE_INFO* modes = nullptr;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, QueryActiveDisplayPaths(fake.Api(), &pathCount, nullptr, &modeCount, &modes));
    ASSERT_EQ(ERROR_SUCCESS, QueryActiveDisplayPaths(fake.Api(), &pathCount, &paths, &modeCount, &modes));
    // The arrays pass to the caller, who frees them with delete[]. Owning them here also lets the
    // raw pointers be reused for the failing query below without losing the first arrays.
    std::unique_ptr<DISPLAYCONFIG_PATH_INFO[]> ownedPaths(paths);
    std::unique_ptr<DISPLAYCONFIG_MODE_INFO[]> ownedModes(modes);
    EXPECT_EQ(2u, pathCount);
    // Each path has one source mode and one target mode, so two paths bring four.
    EXPECT_EQ(4u, modeCount);
    EXPECT_EQ(200u, paths[1].targetInfo.id);

    fake.Config().activeQueryError = ERROR_INVALID_FUNCTION;
    EXPECT_EQ(ERROR_INVALID_FUNCTION, QueryActiveDisplayPaths(fake.Api(), &pathCount, &paths, &modeCount, &modes));
    // A failed query leaves null pointers and zero counts, so a caller that goes on to free or
    // loop over them does no harm.
    EXPECT_EQ(nullptr, paths);
    EXPECT_EQ(nullptr, modes);
    EXPECT_EQ(0u, pathCount);
    EXPECT_EQ(0u, modeCount);

    UINT32 width = 0;
    UINT32 height = 0;
    ASSERT_EQ(ERROR_SUCCESS, GetTargetPreferredMode(fake.Api(), FakeDisplay::kAdapter, 200, &width, &height));
    // The preferred size, not the current 1024x768.
    EXPECT_EQ(3840u, width);
    EXPECT_EQ(2160u, height);
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetTargetPreferredMode(fake.Api(), FakeDisplay::kAdapter, 999, &width, &height));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetTargetPreferredMode(fake.Api(), FakeDisplay::kAdapter, 200, nullptr, &height));

    // 0 is none of the topology values, so the internal topology read below must come from the
    // call.
    DISPLAYCONFIG_TOPOLOGY_ID topology = DISPLAYCONFIG_TOPOLOGY_ID(0);
    EXPECT_EQ(ERROR_SUCCESS, GetCurrentTopology(fake.Api(), &topology));
    EXPECT_EQ(DISPLAYCONFIG_TOPOLOGY_INTERNAL, topology);
    // The active path query is still set to fail with ERROR_INVALID_FUNCTION, yet the caller gets
    // ERROR_BAD_CONFIGURATION.
    EXPECT_EQ(ERROR_BAD_CONFIGURATION, FitSourceToPreferredMode(fake.Api(), DisplayRole::External));
    fake.Config().currentQueryError = ERROR_ACCESS_DENIED;
    // Unlike QueryActiveDisplayPaths, this step does not hand on the Win32 code: access denied
    // comes back as E_INTERNAL_ERROR.
    EXPECT_EQ(E_INTERNAL_ERROR, GetCurrentTopology(fake.Api(), &topology));
    // If the current topology cannot be read, no switch is attempted, which the empty call list
    // below confirms.
    EXPECT_EQ(E_INTERNAL_ERROR, ApplyExtendedTopology(fake.Api()));
    EXPECT_TRUE(fake.SetCalls().empty());
}

}  // namespace
