// A second kova while another one holds the application's one session: it is told at once that
// the session is taken and what to do, and the first session goes on untouched.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/cli/kova_cli_fixture.h"

namespace {

TEST_F(KovaCliTest, ASecondClientIsToldAtOnceThatTheSessionIsTaken) {
    KovaRun holder(DllArgument() + L" connect --for 4");
    ASSERT_TRUE(holder.WaitForOutput("Staying connected")) << holder.Out() << holder.Err();

    const ULONGLONG start = ::GetTickCount64();
    KovaResult second = Kova(L"status");
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    EXPECT_LT(elapsed, 5000u);
    EXPECT_EQ(second.exitCode, 3u) << second.out << second.err;
    EXPECT_TRUE(Contains(second.out, "WM_KOVA_INITIALIZATION_FAILED: RC_INTERNAL_ERROR")) << second.out;
    EXPECT_TRUE(Contains(second.err,
                         "kova: Another program is using the Kova application's automation session; the application "
                         "serves one client at a time.\n"
                         "kova: Close the other program that uses the Kova application, or try again when it is done."))
        << second.err;

    EXPECT_EQ(holder.Wait(30000), 0u) << holder.Out() << holder.Err();
    EXPECT_TRUE(Contains(holder.Out(), "WM_KOVA_DISCONNECTED: RC_USER_DISCONNECTED")) << holder.Out();
    std::printf("second client: exit %lu after %llu ms\n%s%s", second.exitCode, elapsed, second.out.c_str(),
                second.err.c_str());
}

}  // namespace
