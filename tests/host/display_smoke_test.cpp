// The display functions of this machine, for real: under Wine the configuration reports one
// display and does not change, so only the kinds of answer are checked. The wait after a
// topology switch is recorded instead of slept.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "QuimbelKovaLib.h"
#include "host/display_topology.h"

namespace {

std::atomic<int> g_sleeps{0};
bool RecordSettle(HANDLE, DWORD) {
    ++g_sleeps;
    return true;
}

TEST(RealDisplaySmokeTest, EveryModeAnswersWithAnAllowedCode) {
    DisplayApi api = RealDisplayApi();
    api.Settle = &RecordSettle;

    EXPECT_EQ(S_SUCCESS, SetScreenMode(Default, api));
    EXPECT_EQ(E_INVALID_PARAMETER, SetScreenMode(Invalid, api));
    for (int mode : {LocalOnly, Clone, Extended, ExternalOnly}) {
        SCOPED_TRACE(mode);
        HRESULT result = SetScreenMode(mode, api);
        EXPECT_TRUE(result == S_SUCCESS || result == static_cast<HRESULT>(E_INVALID_DISPLAY_TOPOLOGY) ||
                    result == static_cast<HRESULT>(E_INTERNAL_ERROR))
            << std::hex << result;
    }
    EXPECT_LE(g_sleeps.load(), 1);

    UINT32 count = 0;
    EXPECT_EQ(ERROR_SUCCESS, CountDisplayDevices(api, &count));
    UINT32 pathCount = 0;
    UINT32 modeCount = 0;
    DISPLAYCONFIG_PATH_INFO* paths = nullptr;
    DISPLAYCONFIG_MODE_INFO* modes = nullptr;
    if (QueryActiveDisplayPaths(api, &pathCount, &paths, &modeCount, &modes) == ERROR_SUCCESS) {
        std::unique_ptr<DISPLAYCONFIG_PATH_INFO[]> ownedPaths(paths);
        std::unique_ptr<DISPLAYCONFIG_MODE_INFO[]> ownedModes(modes);
        for (UINT32 i = 0; i < pathCount; ++i) {
            UINT32 width = 0;
            UINT32 height = 0;
            GetTargetPreferredMode(api, paths[i].targetInfo.adapterId, paths[i].targetInfo.id, &width, &height);
        }
    }
}

}  // namespace
