// Where a client's request meets an event of the application: Shutdown is never held by
// another call, a call's time-out counts its wait for the turn, a drop that crosses a
// disconnection is reported once, a session's messages all come before the Shutdown that ends
// it returns, and a late disconnection of an abandoned connection never touches the next one.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_bstr.h"
#include "interface/kova_client.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/extensions/stand_in_run.h"
#include "tests/support/trace_capture.h"

namespace {

HRESULT Connect(CKovaExtensions& object, const wchar_t* id, SM mode = Default) {
    UniqueBstr text(id);
    return object.StartConnectionToAdapter(text.Get(), 0, 0, mode);
}

HRESULT Disconnect(CKovaExtensions& object) {
    UniqueBstr empty(L"");
    return object.DisconnectAdapter(empty.Get());
}

HRESULT AdapterName(CKovaExtensions& object, const wchar_t* id) {
    UniqueBstr idText(id);
    UniqueBstr key(L"Name");
    UniqueBstr value;
    return object.GetAdapterInformation(idText.Get(), key.Get(), value.Receive());
}

ULONGLONG Now() { return ::GetTickCount64(); }

// The client's choice of message for the notice of the application's end, which comes after
// every other message of the session.
constexpr UINT kApplicationEnded = WM_APP + 0x45;

// Everything that the session brings from here on: once its workers have ended on their own,
// Shutdown (with no connection to take down) returns after every message of the session has
// been posted, the reader's too, for the application answers SHUTDOWN after whatever it sent
// before.
void EndTheSessionAndGather(StandInRun& session) {
    EXPECT_TRUE(session.WaitForWorkersToEnd());
    EXPECT_EQ(S_SUCCESS, session.Object().Shutdown());
    session.Window().PumpQueued();
}

// The product's time-outs for the waits that Shutdown must not sit out.
ChannelTimings LongWaits() {
    ChannelTimings timings = SessionTestTimings();
    timings.adapterQueryResponseMs = 60000;
    timings.scanResponseMs = 60000;
    timings.connectResponseMs = 60000;
    timings.workerDisconnectMs = 60000;
    return timings;
}

// A query waiting on another thread, or a worker waiting for its outcome, ends when Shutdown
// begins: Shutdown returns within its own bound, and the worker's one outcome has been posted
// by then.
TEST(ShutdownHoldTest, NoOtherWaitHoldsShutdown) {
    struct Case {
        const char* what;
        const char* scenario;
        size_t requests;  // when the waiting request is in
        UINT outcome;     // the worker's, 0 for the query
    } cases[] = {
        {"query", "no_response=GETADAPTERINFO\n", 2, 0},
        {"scan", "no_response=SCAN\n", 2, WM_KOVA_SCAN_COMPLETE},
        {"connect", "no_response=CONNECT\n", 4, WM_KOVA_CONNECTION_FAILED},
        {"disconnect", "no_response=DISCONNECT\n", 5, WM_KOVA_DISCONNECT_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelTimings timings = LongWaits();
        // A disconnection under way is Shutdown's own: it waits for its answer as long as
        // Shutdown's own DISCONNECT would, and no longer.
        const bool adopted = c.outcome == WM_KOVA_DISCONNECT_FAILED;
        if (adopted) timings.shutdownDisconnectMs = 2000;
        StandInRun session(std::string(kThreeAdapters) + c.scenario, timings);
        ASSERT_TRUE(session.Start());
        CKovaExtensions& object = session.Object();
        MessageWindow& window = session.Window();
        std::atomic<HRESULT> query{S_SUCCESS};
        std::thread querier;
        if (c.outcome == 0) {
            querier = std::thread([&] { query = AdapterName(object, L"KOVA-7F3A-000001"); });
        } else if (c.outcome == WM_KOVA_SCAN_COMPLETE) {
            ASSERT_EQ(S_SUCCESS, object.StartScanForAdapters());
        } else {
            ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
            if (c.outcome == WM_KOVA_DISCONNECT_FAILED) {
                ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
                ASSERT_EQ(S_SUCCESS, Disconnect(object));
            }
        }
        ASSERT_TRUE(session.WaitForRequests(c.requests));
        window.Clear();

        const ULONGLONG begun = Now();
        EXPECT_EQ(S_SUCCESS, object.Shutdown());
        EXPECT_LT(Now() - begun, ShutdownBound(timings) + (adopted ? timings.shutdownDisconnectMs : 0));
        if (querier.joinable()) {
            querier.join();
            EXPECT_EQ(kova::E_INTERNAL_ERROR, query.load());
        }
        window.PumpQueued();
        if (c.outcome != 0) {
            EXPECT_EQ((std::vector<Outcome>{{c.outcome, RC_INTERNAL_ERROR}}), window.Outcomes())
                << "posted before Shutdown returned";
        }
        EXPECT_EQ(0u, object.State());
    }
}

// The last client's release while a worker waits is a Shutdown too.
TEST(ShutdownHoldTest, TheLastReleaseWhileAWorkerWaitsEndsTheSessionAtOnce) {
    const ChannelTimings timings = LongWaits();
    StandInRun session(std::string(kThreeAdapters) + "no_response=CONNECT\n", timings);
    ASSERT_TRUE(session.Start());
    ASSERT_EQ(S_SUCCESS, Connect(session.Object(), L"KOVA-7F3A-000001"));
    ASSERT_TRUE(session.WaitForRequests(4));
    const ULONGLONG begun = Now();
    session.ReleaseObject();
    EXPECT_LT(Now() - begun, ShutdownBound(timings));
    session.Window().PumpQueued();
    EXPECT_EQ(1u, session.Window().Count(WM_KOVA_CONNECTION_FAILED));
    ASSERT_TRUE(session.WaitForApplicationEnd());
    // The connection was asked for, so the application is told to let it go.
    EXPECT_EQ(Words({"START", "GETADAPTERLIST", "GETADAPTERINFO", "CONNECT", "DISCONNECT", "SHUTDOWN"}),
              session.Words());
}

// Four queries to an application that does not answer, each with a 1 s time-out: each comes
// back after its own second, not after the ones before it in line; and a Shutdown 100 ms after
// four more is not held either.
TEST(ExchangeTurnTest, ACallsTimeOutCountsItsWaitForTheTurn) {
    ChannelTimings timings = SessionTestTimings();
    timings.adapterQueryResponseMs = 1000;
    for (bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "then Shutdown" : "alone");
        // A session of its own each time: an answer still owed to the other's first query
        // would hold the next one back.
        StandInRun session(std::string(kThreeAdapters) + "no_response=GETADAPTERINFO\n", timings);
        ASSERT_TRUE(session.Start());
        CKovaExtensions& object = session.Object();
        std::vector<std::thread> callers;
        std::vector<ULONGLONG> took(4);
        const size_t before = session.RequestCount();
        for (size_t i = 0; i < took.size(); ++i) {
            callers.emplace_back([&, i] {
                const ULONGLONG begun = Now();
                EXPECT_NE(S_SUCCESS, AdapterName(object, L"KOVA-7F3A-000001"));
                took[i] = Now() - begun;
            });
        }
        if (shutdown) {
            // EXPECT, not ASSERT: the callers' threads must be joined.
            EXPECT_TRUE(session.WaitForRequests(before + 1));  // the first holds the turn
            EXPECT_TRUE(CKovaExtensionsProbe::WaitForLine(object, took.size() - 1));   // and the others wait for it
            const ULONGLONG begun = Now();
            EXPECT_EQ(S_SUCCESS, object.Shutdown());
            EXPECT_LT(Now() - begun, ShutdownBound(timings));
        }
        for (std::thread& caller : callers) caller.join();
        // The second in line would have waited out the first one's second as well.
        for (ULONGLONG ms : took) EXPECT_LT(ms, 1900u);
        // The ones whose time ran out in line were never written: a late answer to them would
        // have been taken for a later request's.
        if (!shutdown) {
            EXPECT_EQ(before + 1, session.RequestCount());
        }
    }
}

// The turn goes in the order of asking: four callers that come one after the other while the
// first waits for a slow answer reach the application in that order.
TEST(ExchangeTurnTest, TheTurnIsGrantedInTheOrderOfAsking) {
    StandInRun session(std::string(kThreeAdapters) +
                        "adapter=KOVA-7F3A-000004|Hall|1.0|Available|AT_AUDIO_VIDEO|-50\n"
                        "response_delay_ms.GETADAPTERINFO=300\n");
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    const wchar_t* ids[] = {L"KOVA-7F3A-000001", L"KOVA-7F3A-000002", L"KOVA-7F3A-000003", L"KOVA-7F3A-000004"};
    const size_t before = session.RequestCount();
    std::vector<std::thread> callers;
    for (const wchar_t* id : ids) {
        callers.emplace_back([&object, id] { EXPECT_EQ(S_SUCCESS, AdapterName(object, id)); });
        // The order of asking: the first holds the turn, each other one has joined the line
        // before the next one asks, all well inside the first answer's 300 ms.
        if (callers.size() == 1) {
            EXPECT_TRUE(session.WaitForRequests(before + 1));
        } else {
            EXPECT_TRUE(CKovaExtensionsProbe::WaitForLine(object, callers.size() - 1)) << "caller " << callers.size();
        }
    }
    for (std::thread& caller : callers) caller.join();
    std::vector<std::string> asked;
    for (const std::string& request : session.Requests()) {
        const size_t at = request.find("AdapterId=");
        if (request.rfind("GETADAPTERINFO", 0) == 0 && at != std::string::npos) asked.push_back(request.substr(at + 10, 16));
    }
    EXPECT_EQ((std::vector<std::string>{"KOVA-7F3A-000001", "KOVA-7F3A-000002", "KOVA-7F3A-000003", "KOVA-7F3A-000004"}),
              asked);
}

// Connects, asks for the disconnection and waits for its first message.
void ConnectThenDisconnect(StandInRun& session) {
    MessageWindow& window = session.Window();
    ASSERT_EQ(S_SUCCESS, Connect(session.Object(), L"KOVA-7F3A-000001"));
    ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    window.Clear();
    ASSERT_EQ(S_SUCCESS, Disconnect(session.Object()));
    ASSERT_TRUE(window.PumpUntil([&] { return window.Messages().size() >= 1; }, 5000));
}

// The application drops the connection while the DISCONNECT is under way, then answers that
// nothing is connected: one WM_KOVA_DISCONNECTED, with RC_CONNECTION_DROPPED.
TEST(DisconnectionOutcomeTest, ADropThatCrossesTheDisconnectionIsReportedOnce) {
    StandInRun session(std::string(kThreeAdapters) + "disconnect=dropped\n");
    ASSERT_TRUE(session.Start());
    ConnectThenDisconnect(session);
    MessageWindow& window = session.Window();
    EXPECT_TRUE(session.WaitForWorkersToEnd());
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), session.Object().State());
    EndTheSessionAndGather(session);
    EXPECT_EQ((std::vector<Outcome>{{WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED}}), window.Outcomes());
    EXPECT_EQ(L"KOVA-7F3A-000001", window.Last(WM_KOVA_DISCONNECTED)->text);
}

// Unscripted: a drop 1-2 ms after the confirmation, with DisconnectAdapter called on
// WM_KOVA_CONNECTED. Whichever comes first, the connection ends with exactly one message.
TEST(DisconnectionOutcomeTest, ADropRightAfterTheConfirmationAndADisconnectionEndInOneMessage) {
    for (unsigned dropMs : {1u, 2u, 1u, 2u, 1u, 2u, 1u, 2u}) {
        SCOPED_TRACE(dropMs);
        StandInRun session(std::string(kThreeAdapters) + "connect_drop_ms=" + std::to_string(dropMs) + "\n");
        ASSERT_TRUE(session.Start());
        CKovaExtensions& object = session.Object();
        MessageWindow& window = session.Window();
        ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
        ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
        const HRESULT asked = Disconnect(object);
        window.PumpUntil([&] { return window.Count(WM_KOVA_DISCONNECTED) + window.Count(WM_KOVA_DISCONNECT_FAILED) > 0; },
                         5000);
        EXPECT_TRUE(session.WaitForWorkersToEnd());
        EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
        EndTheSessionAndGather(session);
        EXPECT_EQ(1u, window.Count(WM_KOVA_DISCONNECTED) + window.Count(WM_KOVA_DISCONNECT_FAILED))
            << "DisconnectAdapter " << std::hex << asked;
    }
}

// The pipe breaks while the DISCONNECT waits (with the debug log on, which once made the
// worker look before the session's end was recorded): the connection went with the
// application.
TEST(DisconnectionOutcomeTest, APipeBreakDuringADisconnectionIsADrop) {
    TraceCapture log(L"debug");
    // START, GETADAPTERLIST, GETADAPTERINFO, CONNECT, then DISCONNECT closes the pipe.
    StandInRun session(std::string(kThreeAdapters) + "close_after_requests=5\n");
    session.AskForTheEndNotice(kApplicationEnded);
    ASSERT_TRUE(session.Start());
    ConnectThenDisconnect(session);
    // The notice comes after every other message of the session, once the object is reset.
    EXPECT_TRUE(session.Window().WaitFor(kApplicationEnded));
    EXPECT_EQ((std::vector<Outcome>{{WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED}, {kApplicationEnded, 0}}),
              session.Window().Outcomes());
    EXPECT_EQ(0u, session.Object().State());
}

// A connection in Extended mode waits for the screens to settle; Shutdown then ends that wait,
// and every message of the session, the old connection's included, comes before it returns.
// The next session's messages come after.
TEST(SessionEndOrderTest, EveryMessageOfASessionComesBeforeTheShutdownThatEndsItReturns) {
    const ChannelTimings timings = SessionTestTimings();
    StandInRun session(kThreeAdapters, timings);
    // Extended from a cloned desktop switches the topology and waits for it to settle, here
    // for longer than any test would wait.
    session.Display().Config().topology = DISPLAYCONFIG_TOPOLOGY_CLONE;
    session.Display().SetRealSleepMs(20000);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001", Extended));
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(session.Display().SettleBegun(), 10000));

    const ULONGLONG begun = Now();
    ASSERT_EQ(S_SUCCESS, object.Shutdown());
    EXPECT_LT(Now() - begun, ShutdownBound(timings)) << "the settling wait held Shutdown";
    window.PumpQueued();
    EXPECT_EQ((std::vector<Outcome>{{WM_KOVA_INITIALIZED, RC_SUCCESS},
                                    {WM_KOVA_CONNECTED, RC_SUCCESS},
                                    {WM_KOVA_DISCONNECTED, RC_USER_DISCONNECTED}}),
              window.Outcomes());
    ASSERT_TRUE(session.WaitForApplicationEnd());

    window.Clear();
    session.Display().SetRealSleepMs(0);
    ASSERT_TRUE(session.Start());
    ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000003", Extended));
    ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    // Nothing of the old session among them: all of this one's are in once its own Shutdown
    // has returned, which adds the disconnection of its connection.
    EXPECT_TRUE(session.WaitForWorkersToEnd());
    ASSERT_EQ(S_SUCCESS, object.Shutdown());
    window.PumpQueued();
    EXPECT_EQ((std::vector<Outcome>{{WM_KOVA_INITIALIZED, RC_SUCCESS},
                                    {WM_KOVA_CONNECTED, RC_SUCCESS},
                                    {WM_KOVA_DISCONNECTED, RC_USER_DISCONNECTED}}),
              window.Outcomes());
}

// A DISCONNECT that the application confirms only later fails at its time-out; the late
// confirmation then arrives while the next connection's checks run. It belongs to the old
// connection: the new one keeps its adapter, and nothing is posted for it but its outcome.
TEST(LateConfirmationTest, ALateDisconnectionOfAnAbandonedConnectionLeavesTheNextOneAlone) {
    ChannelTimings timings = SessionTestTimings();
    timings.workerDisconnectMs = 400;
    timings.shutdownDisconnectMs = 400;  // the final Shutdown's DISCONNECT is never confirmed either
    StandInRun session(std::string(kThreeAdapters) + "disconnect=late\n", timings);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    ASSERT_EQ(S_SUCCESS, Disconnect(object));
    ASSERT_TRUE(window.WaitFor(WM_KOVA_DISCONNECT_FAILED));
    EXPECT_EQ(static_cast<WPARAM>(RC_KOVA_APPLICATION_ERROR), window.Last(WM_KOVA_DISCONNECT_FAILED)->wParam);
    window.Clear();

    // The held notification goes out as GETADAPTERLIST, the first check, arrives.
    const size_t before = session.RequestCount();
    ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000003"));
    ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    EXPECT_TRUE(session.WaitForWorkersToEnd());
    const std::vector<std::string> requests = session.Requests();
    ASSERT_EQ(before + 3, requests.size());
    EXPECT_NE(std::string::npos, requests.back().find("CONNECT:")) << requests.back();
    EXPECT_NE(std::string::npos, requests.back().find("AdapterId=KOVA-7F3A-000003")) << requests.back();
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED | ST_CONNECTED), object.State());
    // Every message of the session is in once Shutdown has returned: after the connection's
    // own, only the outcome of Shutdown's DISCONNECT, which is never confirmed either.
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    window.PumpQueued();
    EXPECT_EQ((std::vector<Outcome>{{WM_KOVA_CONNECTED, RC_SUCCESS}, {WM_KOVA_DISCONNECT_FAILED, RC_KOVA_APPLICATION_ERROR}}),
              window.Outcomes());
}

}  // namespace
