// Sessions end as a whole, and one session's events reach the client in the application's
// order: workers that wait when their session ends, drops right after a confirmation, the
// application's end, an application that stops reading, and time-outs that keep their length.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/channel_bounds.h"
#include "base/unique_bstr.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/extensions/stand_in_run.h"

namespace {

HRESULT Connect(CKovaExtensions& object, const wchar_t* id, SM mode = Default) {
    UniqueBstr text(id);
    return object.StartConnectionToAdapter(text.Get(), 0, 0, mode);
}

HRESULT Status(CKovaExtensions& object, const wchar_t* key, std::wstring* value = nullptr) {
    UniqueBstr keyText(key);
    UniqueBstr result;
    HRESULT hr = object.GetHostStatus(keyText.Get(), result.Receive());
    if (value) *value = result.Text();
    return hr;
}

// The client's choice of message for the notice of the application's end, which comes after
// every other message of the session: the mark that nothing more of it follows.
constexpr UINT kApplicationEnded = WM_APP + 0x43;

size_t CountOf(const MessageWindow& window, UINT message, WPARAM reason) {
    size_t count = 0;
    for (const PostedMessage& m : window.Messages()) count += m.message == message && m.wParam == reason;
    return count;
}

// A full round on a session that has just started: scan, connect, disconnect, each with its
// own outcome and nothing else; then its Shutdown.
void ExpectAWorkingSession(StandInRun& session) {
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    window.Clear();
    EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters());
    EXPECT_TRUE(window.WaitFor(WM_KOVA_SCAN_COMPLETE));
    EXPECT_EQ(static_cast<WPARAM>(RC_SUCCESS), LastReason(window, WM_KOVA_SCAN_COMPLETE));
    EXPECT_EQ(3, LastValue(window, WM_KOVA_SCAN_COMPLETE));
    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    UniqueBstr empty(L"");
    EXPECT_EQ(S_SUCCESS, object.DisconnectAdapter(empty.Get()));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<WPARAM>(RC_USER_DISCONNECTED), LastReason(window, WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
    // Shutdown returns once every message of the session is posted, and adds none without a
    // connection: what is queued then is all that the session brought.
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    window.PumpQueued();
    EXPECT_EQ((std::vector<UINT>{WM_KOVA_ADAPTER_DISCOVERED, WM_KOVA_ADAPTER_DISCOVERED, WM_KOVA_ADAPTER_DISCOVERED,
                                 WM_KOVA_SCAN_COMPLETE, WM_KOVA_CONNECTED, WM_KOVA_DISCONNECTED}),
              window.Sequence());
}

// Each kind of worker waits for its deciding notification when Shutdown ends the session; then
// a new session starts. The old request posts its one outcome, and takes nothing of the new
// session, which connects and disconnects with outcomes of its own.
TEST(SessionEndTest, AWorkerWaitingAtShutdownPostsOneOutcomeAndTheNextSessionIsUntouched) {
    struct Case {
        const char* what;
        const char* scenario;
        UINT outcome;
        WPARAM reason;
        size_t requests;  // when the worker's request is in
    } cases[] = {
        {"scan", "notify_delay_ms=3000\n", WM_KOVA_SCAN_COMPLETE, RC_INTERNAL_ERROR, 2},
        {"connect", "connect=silent\n", WM_KOVA_CONNECTION_FAILED, RC_INTERNAL_ERROR, 4},
        // Shutdown adopts the disconnection as its own: the application's failure to confirm it.
        {"disconnect", "disconnect=silent\n", WM_KOVA_DISCONNECT_FAILED, RC_KOVA_APPLICATION_ERROR, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInRun session(std::string(kThreeAdapters) + c.scenario);
        ASSERT_TRUE(session.Start());
        CKovaExtensions& object = session.Object();
        MessageWindow& window = session.Window();
        if (c.outcome == WM_KOVA_SCAN_COMPLETE) {
            EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters());
        } else {
            EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
        }
        if (c.outcome == WM_KOVA_DISCONNECT_FAILED) {
            EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
            UniqueBstr empty(L"");
            EXPECT_EQ(S_SUCCESS, object.DisconnectAdapter(empty.Get()));
        }
        EXPECT_TRUE(session.WaitForRequests(c.requests));  // the worker's request is in
        session.RewriteScenario(kThreeAdapters);       // the next application answers everything
        // The worker has its answer and waits for the notification that decides it.
        EXPECT_TRUE(window.PumpUntilState([&] { return CKovaExtensionsProbe::WaitingForNotification(object) == 1; }));

        EXPECT_EQ(S_SUCCESS, object.Shutdown());
        EXPECT_EQ(0u, object.State());
        window.PumpQueued();
        EXPECT_EQ(1u, window.Count(c.outcome)) << "the wait ended with the session, its outcome posted before Shutdown returned";
        EXPECT_TRUE(session.WaitForApplicationEnd());
        const std::vector<PostedMessage> old = window.Messages();

        window.Clear();
        ASSERT_TRUE(session.Start());
        ExpectAWorkingSession(session);

        size_t outcomes = 0;
        for (const PostedMessage& m : old) {
            if (m.message == c.outcome) {
                ++outcomes;
                EXPECT_EQ(c.reason, m.wParam);
            }
        }
        EXPECT_EQ(1u, outcomes);
        EXPECT_EQ(0u, CountOf(window, c.outcome, c.reason)) << "nothing of the old request after the new session began";
    }
}

// The connect worker is held between its decision (WM_KOVA_CONNECTED) and its post, and the drop
// that comes 1 ms after the confirmation is decided on the reader's thread meanwhile: the client
// still hears WM_KOVA_CONNECTED first, however the threads are scheduled.
TEST(ConnectionOrderTest, ADropDecidedWhileTheConfirmationsPostIsHeldFollowsIt) {
    StandInRun session(std::string(kThreeAdapters) + "connect_drop_ms=1\n");
    CKovaExtensions& object = session.Object();
    object.SetDecisionHook([&object](StateEvent event) {
        if (event != StateEvent::kConnectEnded) return;
        // Until the drop has been decided (the object no longer counts as connected), and the
        // reader has had the time to post it.
        for (int i = 0; i < 1000 && (object.State() & ST_CONNECTED) != 0; ++i) ::Sleep(1);
        ::Sleep(20);
    });
    ASSERT_TRUE(session.Start());
    MessageWindow& window = session.Window();
    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000003"));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_DISCONNECTED));
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    window.PumpQueued();
    EXPECT_EQ((std::vector<UINT>{WM_KOVA_INITIALIZED, WM_KOVA_CONNECTED, WM_KOVA_DISCONNECTED}), window.Sequence());
    EXPECT_EQ(static_cast<WPARAM>(RC_CONNECTION_DROPPED), LastReason(window, WM_KOVA_DISCONNECTED));
}

// A drop right after the confirmation (and one during the screen mode's settling wait) reaches
// the client after WM_KOVA_CONNECTED; then the object says "not connected".
TEST(ConnectionOrderTest, ADropRightAfterTheConfirmationIsReportedAfterIt) {
    struct Case {
        unsigned dropMs;
        SM mode;
    } cases[] = {{1, Default}, {3, Default}, {8, Default}, {100, Extended}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropMs);
        StandInRun session(std::string(kThreeAdapters) + "connect_drop_ms=" + std::to_string(c.dropMs) + "\n");
        // Extended from a cloned desktop switches the topology and waits for it to settle.
        session.Display().Config().topology = DISPLAYCONFIG_TOPOLOGY_CLONE;
        session.Display().SetRealSleepMs(400);
        ASSERT_TRUE(session.Start());
        CKovaExtensions& object = session.Object();
        MessageWindow& window = session.Window();
        EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000003", c.mode));
        EXPECT_TRUE(window.WaitFor(WM_KOVA_DISCONNECTED));
        window.PumpQueued();
        EXPECT_EQ((std::vector<UINT>{WM_KOVA_INITIALIZED, WM_KOVA_CONNECTED, WM_KOVA_DISCONNECTED}), window.Sequence());
        EXPECT_EQ(static_cast<WPARAM>(RC_CONNECTION_DROPPED), LastReason(window, WM_KOVA_DISCONNECTED));
        EXPECT_EQ(L"KOVA-7F3A-000003", LastText(window, WM_KOVA_DISCONNECTED));
        EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
        EXPECT_EQ(L"", CKovaExtensionsProbe::AdapterId(object));
        UniqueBstr empty(L"");
        EXPECT_EQ(E_NOT_CONNECTED, object.DisconnectAdapter(empty.Get()));
        EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters()) << "no connection keeps a scan from starting";
        EXPECT_TRUE(window.WaitFor(WM_KOVA_SCAN_COMPLETE));
        if (c.mode == Extended) {
            EXPECT_FALSE(session.Display().Sleeps().empty()) << "the drop came during the settling wait";
        }
        // Nothing more of the connection, then or later: the session's messages are all in
        // once Shutdown has returned.
        EXPECT_EQ(S_SUCCESS, object.Shutdown());
        window.PumpQueued();
        EXPECT_EQ((std::vector<UINT>{WM_KOVA_INITIALIZED, WM_KOVA_CONNECTED, WM_KOVA_DISCONNECTED,
                                     WM_KOVA_ADAPTER_DISCOVERED, WM_KOVA_ADAPTER_DISCOVERED, WM_KOVA_ADAPTER_DISCOVERED,
                                     WM_KOVA_SCAN_COMPLETE}),
                  window.Sequence());
    }
}

// The application ends (terminated) while connected, while a connection is being made, and while
// idle: one message for the request or connection in place, then an object that is not
// initialised and starts a new application and session.
TEST(ApplicationEndTest, TheSessionEndsWithTheApplicationAndANewOneStarts) {
    struct Case {
        const char* what;
        const char* scenario;
        std::vector<UINT> messages;  // after WM_KOVA_INITIALIZED
    } cases[] = {
        {"connected", "", {WM_KOVA_CONNECTED, WM_KOVA_DISCONNECTED}},
        {"connecting", "connect=silent\n", {WM_KOVA_CONNECTION_FAILED}},
        {"idle", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInRun session(std::string(kThreeAdapters) + c.scenario);
        session.AskForTheEndNotice(kApplicationEnded);
        ASSERT_TRUE(session.Start());
        CKovaExtensions& object = session.Object();
        MessageWindow& window = session.Window();
        if (!c.messages.empty()) {
            const size_t requests = session.RequestCount();
            EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
            EXPECT_TRUE(session.WaitForRequests(requests + 3));  // the CONNECT is in
            if (c.messages.front() == WM_KOVA_CONNECTED) {
                EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
            }
        }
        session.RewriteScenario(kThreeAdapters);
        EXPECT_TRUE(session.TerminateApplication());
        // The notice comes once the object is back at not initialised, after every other
        // message of the session.
        EXPECT_TRUE(window.WaitFor(kApplicationEnded));
        EXPECT_EQ(0u, object.State());

        std::vector<UINT> expected = {WM_KOVA_INITIALIZED};
        expected.insert(expected.end(), c.messages.begin(), c.messages.end());
        expected.push_back(kApplicationEnded);
        EXPECT_EQ(expected, window.Sequence());
        if (window.Count(WM_KOVA_DISCONNECTED) != 0) {
            EXPECT_EQ(static_cast<WPARAM>(RC_CONNECTION_DROPPED), LastReason(window, WM_KOVA_DISCONNECTED));
            EXPECT_EQ(L"KOVA-7F3A-000001", LastText(window, WM_KOVA_DISCONNECTED));
        }
        if (window.Count(WM_KOVA_CONNECTION_FAILED) != 0) {
            EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), LastReason(window, WM_KOVA_CONNECTION_FAILED));
        }
        std::wstring loaded;
        EXPECT_EQ(S_SUCCESS, Status(object, L"AgentLoaded", &loaded));
        EXPECT_EQ(L"No", loaded);
        EXPECT_EQ(E_NOT_INITIALIZED, Status(object, L"KovaConnectionInUse"));
        EXPECT_EQ(E_NOT_INITIALIZED, object.Shutdown());
        EXPECT_EQ(0u, CKovaExtensionsProbe::AppProcessId(object));

        EXPECT_TRUE(session.WaitForApplicationEnd());
        window.Clear();
        ASSERT_TRUE(session.Start());
        ExpectAWorkingSession(session);
    }
}

// An application that stops reading: the write stays pending, the command fails at its
// time-out, and Shutdown and the release still return.
TEST(StuckApplicationTest, ACommandFailsAtItsTimeOutAndShutdownAndReleaseReturn) {
    for (bool shutdown : {true, false}) {
        SCOPED_TRACE(shutdown ? "shutdown" : "release");
        ChannelTimings timings = SessionTestTimings();
        timings.statusResponseMs = 400;
        timings.shutdownResponseMs = 300;
        timings.shutdownDisconnectMs = 400;
        StandInRun session(std::string(kThreeAdapters) + "stop_reading_after_requests=1\n", timings);
        ASSERT_TRUE(session.Start());
        CKovaExtensions& object = session.Object();
        // Requests that nobody reads, long enough to fill what little room the pipe has.
        const DWORD start = ::GetTickCount();
        EXPECT_EQ(E_INTERNAL_ERROR, Status(object, L"KovaConnectionInUse"));
        EXPECT_GE(::GetTickCount() - start, 350u);
        EXPECT_EQ(E_INTERNAL_ERROR, Status(object, L"KovaConnectionInUse"));
        if (shutdown) {
            // SHUTDOWN cannot be written either: Shutdown says so, and the object is reset.
            EXPECT_EQ(E_INTERNAL_ERROR, object.Shutdown());
            EXPECT_EQ(0u, object.State());
            EXPECT_EQ(E_NOT_INITIALIZED, object.Shutdown());
        }
        session.ReleaseObject();
        EXPECT_TRUE(session.WaitForApplicationEnd());
        EXPECT_EQ(Words({"START"}), session.Words());
    }
}

// A flood of discoveries during one scan is cut off at the bound: the client's queue is never
// filled on the component's account, and the count says what was posted.
TEST(ScanBoundTest, DiscoveriesBeyondTheBoundAreNeitherPostedNorCounted) {
    StandInRun session("generate_adapters=" + std::to_string(kMaxApplicationItems + 20) + "\n");
    ASSERT_TRUE(session.Start());
    EXPECT_EQ(S_SUCCESS, session.Object().StartScanForAdapters());
    EXPECT_TRUE(session.Window().WaitFor(WM_KOVA_SCAN_COMPLETE, 30000));
    // Discoveries beyond the bound would come after the outcome; all are in once Shutdown has
    // returned.
    EXPECT_EQ(S_SUCCESS, session.Object().Shutdown());
    session.Window().PumpQueued();
    EXPECT_EQ(kMaxApplicationItems, session.Window().Count(WM_KOVA_ADAPTER_DISCOVERED));
    EXPECT_EQ(static_cast<LPARAM>(kMaxApplicationItems), LastValue(session.Window(), WM_KOVA_SCAN_COMPLETE));
    EXPECT_EQ(static_cast<WPARAM>(RC_SUCCESS), LastReason(session.Window(), WM_KOVA_SCAN_COMPLETE));
}

// Shortened time-outs are still waited out in full, however the waits wake.
TEST(TimeOutTest, ResponseWaitsAndNotificationRoundsKeepTheirLength) {
    ChannelTimings timings = SessionTestTimings();
    timings.statusResponseMs = 300;
    timings.connectRoundMs = 250;
    StandInRun session(std::string(kThreeAdapters) + "no_response=STATUS\nconnect=silent\n", timings);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    DWORD start = ::GetTickCount();
    EXPECT_EQ(E_INTERNAL_ERROR, Status(object, L"KovaConnectionInUse"));
    EXPECT_GE(::GetTickCount() - start, 290u);

    start = ::GetTickCount();
    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    EXPECT_TRUE(session.Window().WaitFor(WM_KOVA_CONNECTION_FAILED));
    EXPECT_GE(::GetTickCount() - start, 490u) << "two rounds of 250 ms";
    EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), LastReason(session.Window(), WM_KOVA_CONNECTION_FAILED));
}

}  // namespace
