// Releasing the object at any moment, from any thread: workers keep the object and the module
// alive until they end, and the last release (on whichever thread) ends the session.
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

TEST(SessionLifetimeTest, ReleasedWhileScanningTheScanWorkerFinishesAndEndsTheSession) {
    StandInRun session(std::string(kThreeAdapters) + "notify_delay_ms=150\n");
    ASSERT_TRUE(session.Start());
    ASSERT_EQ(S_SUCCESS, session.Object().StartScanForAdapters());
    session.ReleaseObject();
    ASSERT_TRUE(session.WaitForApplicationEnd());
    ASSERT_EQ(1u, session.Window().Count(WM_KOVA_SCAN_COMPLETE));
    EXPECT_EQ(static_cast<WPARAM>(RC_SUCCESS), session.Window().Last(WM_KOVA_SCAN_COMPLETE)->wParam);
    EXPECT_EQ(3, session.Window().Last(WM_KOVA_SCAN_COMPLETE)->lParam);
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
