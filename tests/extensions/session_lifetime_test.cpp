// Releasing the object at any moment, from any thread: workers keep the object and the module
// alive until they end, and the last client's release ends the session (while initialising,
// the init worker does once the session has started).
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/extensions/stand_in_run.h"
#include "tests/support/paths.h"

namespace {

TEST(SessionLifetimeTest, ReleasedWhileInitialisingTheInitWorkerEndsTheSession) {
    StandInRun session(std::string(kThreeAdapters) + "response_delay_ms.START=400\n");
    ASSERT_EQ(S_SUCCESS, session.Object().Initialize(session.Window().HandleAsULong()));
    session.ReleaseObject();
    // The worker posts its outcome, then gives up the last reference, which shuts down.
    ASSERT_TRUE(session.Window().WaitFor(WM_KOVA_INITIALIZED));
    ASSERT_TRUE(session.WaitForApplicationEnd());
    EXPECT_EQ(Words({"START", "SHUTDOWN"}), session.Words());
}

// The last client's release does not wait for a worker's wait: it ends the session at once,
// and the scan's one outcome has been posted when the release returns.
TEST(SessionLifetimeTest, ReleasedWhileScanningTheSessionEndsAtOnceWithTheScansOneOutcome) {
    ChannelTimings timings = SessionTestTimings();
    timings.scanResponseMs = 60000;
    StandInRun session(std::string(kThreeAdapters) + "no_response=SCAN\n", timings);
    ASSERT_TRUE(session.Start());
    ASSERT_EQ(S_SUCCESS, session.Object().StartScanForAdapters());
    ASSERT_TRUE(session.WaitForRequests(2));  // START, SCAN: the worker waits for its outcome
    const ULONGLONG released = ::GetTickCount64();
    session.ReleaseObject();
    EXPECT_LT(::GetTickCount64() - released, ShutdownBound(timings)) << "the release waited for the scan's rounds";
    session.Window().PumpQueued();  // posted already
    ASSERT_EQ(1u, session.Window().Count(WM_KOVA_SCAN_COMPLETE));
    EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), session.Window().Last(WM_KOVA_SCAN_COMPLETE)->wParam);
    EXPECT_EQ(Words({"START", "SCAN", "SHUTDOWN"}), session.Words());
}

TEST(SessionLifetimeTest, ReleasedOnAnotherThreadWhileConnectedItDisconnectsAndShutsDown) {
    StandInRun session(kThreeAdapters);
    ASSERT_TRUE(session.Start());
    ASSERT_EQ(S_SUCCESS, session.Object().StartConnectionToAdapter(nullptr, 0, 0, Default));
    ASSERT_TRUE(session.Window().WaitFor(WM_KOVA_CONNECTED));
    std::thread releaser([&] { session.ReleaseObject(); });
    releaser.join();
    ASSERT_TRUE(session.WaitForApplicationEnd());
    EXPECT_EQ(Words({"START", "STATUS", "GETADAPTERLIST", "GETADAPTERINFO", "CONNECT", "DISCONNECT", "SHUTDOWN"}),
              session.Words());
    ASSERT_TRUE(session.Window().WaitFor(WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<WPARAM>(RC_USER_DISCONNECTED), session.Window().Last(WM_KOVA_DISCONNECTED)->wParam);
}

}  // namespace
