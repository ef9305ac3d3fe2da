// What SetScreenMode gives as the cause of a failure: the display function and its error, or
// the configuration that does not allow the mode.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "QuimbelKovaLib.h"
#include "host/display_topology.h"
#include "tests/support/fake_display.h"

namespace {

constexpr auto kInternal = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL;
constexpr auto kHdmi = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI;

// Each row breaks one step and expects the full text of the cause. The numbers in the texts are
// the Win32 codes set by the row: 5 for ERROR_ACCESS_DENIED, 31 for ERROR_GEN_FAILURE and 87 for
// ERROR_INVALID_PARAMETER.
TEST(DisplayFailureCauseTest, EachFailureNamesItsCallAndError) {
    struct Case {
        const char* what;
        // The topology before the call decides how far it gets. From external, Extended has to
        // switch first and fails there; from extended it goes straight to the active paths and the
        // fitting.
        DISPLAYCONFIG_TOPOLOGY_ID topology;
        int devices;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*spoil)(FakeDisplayConfig&);
        int mode;
        ReturnCode result;
        const wchar_t* cause;
    } const cases[] = {
        {"buffer sizes", DISPLAYCONFIG_TOPOLOGY_EXTERNAL, 2,
         [](FakeDisplayConfig& c) { c.bufferSizesError = ERROR_ACCESS_DENIED; }, Clone, E_INTERNAL_ERROR,
         L"GetDisplayConfigBufferSizes(QDC_DATABASE_CURRENT) failed with error 5"},
        {"current topology", DISPLAYCONFIG_TOPOLOGY_EXTERNAL, 2,
         [](FakeDisplayConfig& c) { c.currentQueryError = ERROR_GEN_FAILURE; }, LocalOnly, E_INTERNAL_ERROR,
         L"QueryDisplayConfig(QDC_DATABASE_CURRENT) failed with error 31"},
        {"one display", DISPLAYCONFIG_TOPOLOGY_INTERNAL, 1, [](FakeDisplayConfig&) {}, Clone,
         E_INVALID_DISPLAY_TOPOLOGY,
         L"only the built-in display is in use and 1 display(s) are present; Clone needs two"},
        {"switch", DISPLAYCONFIG_TOPOLOGY_EXTERNAL, 2,
         [](FakeDisplayConfig& c) { c.topologySwitchError = ERROR_GEN_FAILURE; }, Clone, E_INTERNAL_ERROR,
         L"SetDisplayConfig(flags 0x82) failed with error 31, switching to Clone"},
        {"switch to extended", DISPLAYCONFIG_TOPOLOGY_EXTERNAL, 2,
         [](FakeDisplayConfig& c) { c.topologySwitchError = ERROR_GEN_FAILURE; }, Extended, E_INTERNAL_ERROR,
         L"SetDisplayConfig(flags 0x84) failed with error 31, switching to Extended"},
        {"active paths", DISPLAYCONFIG_TOPOLOGY_EXTEND, 2,
         [](FakeDisplayConfig& c) { c.activeQueryError = ERROR_GEN_FAILURE; }, Extended, E_INTERNAL_ERROR,
         L"QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS) failed with error 31"},
        {"fitting", DISPLAYCONFIG_TOPOLOGY_EXTEND, 2,
         [](FakeDisplayConfig& c) { c.suppliedConfigError = ERROR_INVALID_PARAMETER; }, Extended, E_INTERNAL_ERROR,
         L"SetDisplayConfig(flags 0x4A0) failed with error 87, fitting the internal display to 1920x1200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisplay fake;
        fake.Config().topology = c.topology;
        // At 1280 wide this display is narrower than its preferred 1920, so the fitting row has a
        // change to apply, and its cause names 1920x1200.
        fake.AddDisplay(kInternal, 100, 1280, 800, 1920, 1200);
        fake.AddDisplay(kHdmi, 200, 1024, 768, 1920, 1080);
        fake.AddDevice(L"\\\\.\\DISPLAY1", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE, 30);
        // Only the row for one display leaves this out. Its topology is internal, the only one in
        // which the number of displays matters, and its cause reports the count.
        if (c.devices > 1) fake.AddDevice(L"\\\\.\\DISPLAY2", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 12);
        c.spoil(fake.Config());
        std::wstring cause;
        EXPECT_EQ(static_cast<HRESULT>(c.result), SetScreenMode(c.mode, fake.Api(), nullptr, &cause));
        // The right side is a std::wstring, so this compares the characters and not the pointers.
        EXPECT_EQ(c.cause, cause);
    }
}

}  // namespace
