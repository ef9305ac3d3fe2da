// The display functions of this machine, for real. The tests run where the display
// configuration is a fake one (Wine): one display, reported as the built-in display in use,
// that offers no preferred mode. On such a machine the answers are fixed: every mode that needs
// a second display is refused before anything is switched, LocalOnly is in place already, and
// nothing waits. The real functions are wrapped only to count the switches and the waits.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "QuimbelKovaLib.h"
#include "host/display_topology.h"
#include "interface/kova_client.h"

namespace {

std::atomic<int> g_switches{0};
std::atomic<int> g_sleeps{0};

LONG WINAPI CountedSetDisplayConfig(UINT32 pathCount, DISPLAYCONFIG_PATH_INFO* paths, UINT32 modeCount,
                                    DISPLAYCONFIG_MODE_INFO* modes, UINT32 flags) {
    ++g_switches;
    return RealDisplayApi().SetDisplayConfig(pathCount, paths, modeCount, modes, flags);
}
bool RecordSettle(HANDLE, DWORD) {
    ++g_sleeps;
    return true;
}

class RealDisplayTest : public ::testing::Test {
protected:
    RealDisplayTest() : api_(RealDisplayApi()) {
        api_.SetDisplayConfig = &CountedSetDisplayConfig;
        api_.Settle = &RecordSettle;
        g_switches = 0;
        g_sleeps = 0;
    }
    DisplayApi api_;
};

// What the rest relies on: the configuration is the fake one.
TEST_F(RealDisplayTest, TheConfigurationIsOneBuiltInDisplayWithoutAPreferredMode) {
    DISPLAYCONFIG_TOPOLOGY_ID topology = DISPLAYCONFIG_TOPOLOGY_ID(0);
    ASSERT_EQ(ERROR_SUCCESS, GetCurrentTopology(api_, &topology));
    EXPECT_EQ(DISPLAYCONFIG_TOPOLOGY_INTERNAL, topology);
    UINT32 displays = 0;
    ASSERT_EQ(ERROR_SUCCESS, CountDisplayDevices(api_, &displays));
    EXPECT_EQ(1u, displays);
    DisplayConfigArrays active;
    ASSERT_EQ(ERROR_SUCCESS, QueryActiveDisplayPaths(api_, active));
    ASSERT_EQ(1u, active.pathCount);
    UINT32 width = 7;
    UINT32 height = 7;
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetTargetPreferredMode(api_, active.paths[0].targetInfo.adapterId,
                                                          active.paths[0].targetInfo.id, &width, &height));
    EXPECT_EQ(7u, width) << "a failed query stores nothing";
    EXPECT_EQ(7u, height);
}

TEST_F(RealDisplayTest, EachModeGetsTheAnswerOfOneBuiltInDisplay) {
    const struct {
        int mode;
        HRESULT result;
        const wchar_t* cause;
    } cases[] = {
        {Default, kova::S_SUCCESS, L""},
        {LocalOnly, kova::S_SUCCESS, L""},
        {Clone, kova::E_INVALID_DISPLAY_TOPOLOGY, L"only the built-in display is in use and 1 display(s) are present; Clone needs two"},
        {Extended, kova::E_INVALID_DISPLAY_TOPOLOGY,
         L"only the built-in display is in use and 1 display(s) are present; Extended needs two"},
        {ExternalOnly, kova::E_INVALID_DISPLAY_TOPOLOGY,
         L"only the built-in display is in use and 1 display(s) are present; ExternalOnly needs two"},
        {Invalid, kova::E_INVALID_PARAMETER,
         L"the screen mode 5 (Invalid) cannot be set: use Default (0), LocalOnly (1), Clone (2), Extended (3) or ExternalOnly (4)"},
        {-1, kova::E_INVALID_PARAMETER,
         L"the screen mode -1 cannot be set: use Default (0), LocalOnly (1), Clone (2), Extended (3) or ExternalOnly (4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::wstring cause;
        EXPECT_EQ(c.result, SetScreenMode(c.mode, api_, nullptr, &cause));
        EXPECT_EQ(c.cause, cause);
    }
    EXPECT_EQ(0, g_switches.load()) << "nothing is switched";
    EXPECT_EQ(0, g_sleeps.load()) << "nothing waits for a switch to settle";
}

}  // namespace
