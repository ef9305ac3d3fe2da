// Every answer and notification reaches the request it belongs to: a late answer is never the
// next call's, a notification about another adapter (or owed to an abandoned disconnection) is
// never a drop of the current connection, a connection that ends before its CONNECT is written
// is over, and Shutdown takes a disconnection under way as its own.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/module_thread.h"
#include "base/unique_bstr.h"
#include "interface/kova_client.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/extensions/stand_in_run.h"
#include "tests/support/trace_capture.h"

namespace {

ULONGLONG Now() { return ::GetTickCount64(); }

HRESULT Information(CKovaExtensions& object, const wchar_t* id, const wchar_t* key, std::wstring* value) {
    UniqueBstr idText(id);
    UniqueBstr keyText(key);
    UniqueBstr out;
    const HRESULT result = object.GetAdapterInformation(idText.Get(), keyText.Get(), out.Receive());
    *value = out.IsValid() ? out.Text() : std::wstring();
    return result;
}

HRESULT Status(CKovaExtensions& object, const wchar_t* key, std::wstring* value) {
    UniqueBstr keyText(key);
    UniqueBstr out;
    const HRESULT result = object.GetHostStatus(keyText.Get(), out.Receive());
    *value = out.IsValid() ? out.Text() : std::wstring();
    return result;
}

HRESULT List(CKovaExtensions& object, const wchar_t* filter, const wchar_t* type, std::wstring* value) {
    UniqueBstr filterText(filter);
    UniqueBstr typeText(type);
    UniqueBstr out;
    const HRESULT result = object.GetAdapterList(filterText.Get(), typeText.Get(), out.Receive());
    *value = out.IsValid() ? out.Text() : std::wstring();
    return result;
}

HRESULT Connect(CKovaExtensions& object, const wchar_t* id) {
    UniqueBstr text(id);
    return object.StartConnectionToAdapter(text.Get(), 0, 0, Default);
}

HRESULT Disconnect(CKovaExtensions& object) {
    UniqueBstr empty(L"");
    return object.DisconnectAdapter(empty.Get());
}

// The description of the calling thread's error information (empty when none).
std::wstring ErrorDescription() {
    IErrorInfo* info = nullptr;
    if (::GetErrorInfo(0, &info) != S_OK || !info) return std::wstring();
    BSTR text = nullptr;
    std::wstring description;
    if (SUCCEEDED(info->GetDescription(&text)) && text) description = text;
    ::SysFreeString(text);
    info->Release();
    return description;
}

// ---- A late answer.

// The queries' time-out is 2 s. The application holds the first GETADAPTERINFO's answer back for
// 2.4 s (0.4 s after its caller gave up) and answers every later GETADAPTERINFO and every STATUS
// after 1 s, within their time.
ChannelTimings LateAnswerTimings() {
    ChannelTimings timings = SessionTestTimings();
    timings.adapterQueryResponseMs = 2000;
    timings.statusResponseMs = 2000;
    return timings;
}

const char kLateFirstAnswer[] =
    "response_delay_ms.GETADAPTERINFO.1=2400\n"
    "response_delay_ms.GETADAPTERINFO=1000\n"
    "response_delay_ms.STATUS=1000\n";

// The first call fails as documented; the call after it gets its own answer, never the late one.
TEST(LateAnswerTest, TheAnswerThatCameLateIsNeverTheNextCallsAnswer) {
    struct Case {
        const char* what;
        void (*next)(CKovaExtensions& object);
    } cases[] = {
        {"GetAdapterInformation of another adapter",
         [](CKovaExtensions& object) {
             std::wstring name;
             EXPECT_EQ(S_SUCCESS, Information(object, L"KOVA-7F3A-000002", L"Name", &name));
             EXPECT_EQ(L"Kitchen Speaker", name) << "not the first adapter's name";
         }},
        {"GetHostStatus after a GETADAPTERINFO",
         [](CKovaExtensions& object) {
             std::wstring id;
             EXPECT_EQ(S_SUCCESS, Status(object, L"DefaultAdapterID", &id));
             EXPECT_EQ(L"KOVA7F3A000001", id) << "not the other kind's answer";
         }},
        {"StartConnectionToAdapter, whose media check comes next",
         [](CKovaExtensions& object) {
             EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001")) << "a video adapter";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInRun session(std::string(kThreeAdapters) + kLateFirstAnswer, LateAnswerTimings());
        ASSERT_TRUE(session.Start());
        CKovaExtensions& object = session.Object();
        std::wstring media;
        // The audio-only adapter's media: its answer comes late.
        EXPECT_EQ(E_INTERNAL_ERROR, Information(object, L"KOVA-7F3A-000002", L"Media", &media));
        EXPECT_NE(std::wstring::npos, ErrorDescription().find(L"no answer to GETADAPTERINFO within 2000 ms"));
        c.next(object);
        if (object.State() & ST_CONNECTING) {
            EXPECT_TRUE(session.Window().WaitFor(WM_KOVA_CONNECTED));
        }
    }
}

// The media selection asks about each adapter in turn: the first answer comes late, and the
// list holds no adapter whose own answer did not say "AT_AUDIO_VIDEO".
TEST(LateAnswerTest, TheMediaSelectionTakesEachAdaptersOwnAnswer) {
    StandInRun session(std::string(kThreeAdapters) + kLateFirstAnswer, LateAnswerTimings());
    ASSERT_TRUE(session.Start());
    std::wstring video;
    EXPECT_EQ(S_SUCCESS, List(session.Object(), L"AllOnTheNetwork", L"Video", &video));
    // The first adapter's query failed (its answer came late); the audio-only one is left out.
    EXPECT_EQ(L"KOVA-7F3A-000003", video);
}

// A request that was never written says so: "not sent", where an unanswered one says that no
// answer came.
TEST(LateAnswerTest, ARequestThatWasNotWrittenSaysSoInItsCause) {
    ChannelTimings timings = SessionTestTimings();
    timings.adapterQueryResponseMs = 1000;
    StandInRun session(std::string(kThreeAdapters) + "no_response=GETADAPTERINFO\n", timings);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    std::wstring first;
    std::thread unanswered([&] {
        std::wstring value;
        EXPECT_EQ(E_INTERNAL_ERROR, Information(object, L"KOVA-7F3A-000001", L"Name", &value));
        first = ErrorDescription();
    });
    EXPECT_TRUE(session.WaitForRequests(2));
    std::wstring value;
    EXPECT_EQ(E_INTERNAL_ERROR, Information(object, L"KOVA-7F3A-000002", L"Name", &value));
    const std::wstring second = ErrorDescription();
    unanswered.join();
    EXPECT_NE(std::wstring::npos, first.find(L"(no answer to GETADAPTERINFO within 1000 ms)")) << first;
    EXPECT_NE(std::wstring::npos, second.find(L"(GETADAPTERINFO was not sent: ")) << second;
}

// ---- Shutdown after it cut a connection short.

// The application answers CONNECT after 400 ms (then reports the connection failed); Shutdown
// comes 100 ms after CONNECT was written. The late answer is CONNECT's, and Shutdown ends
// within what the application's answers take.
TEST(ShutdownAnswerTest, ShutdownAfterACutConnectionTakesNoOtherRequestsAnswer) {
    ChannelTimings timings = SessionTestTimings();
    timings.shutdownDisconnectMs = 16000;  // the product's
    StandInRun session(std::string(kThreeAdapters) + "response_delay_ms=400\nconnect=failed\n", timings);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    ASSERT_TRUE(session.WaitForRequests(4));
    window.PumpFor(100);
    const ULONGLONG begun = Now();
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    const ULONGLONG took = Now() - begun;
    EXPECT_LT(took, 2500u) << "the application answered every request within 0.4 s";
    window.PumpQueued();
    EXPECT_EQ(1u, window.Count(WM_KOVA_CONNECTION_FAILED));
    EXPECT_EQ(0u, window.Count(WM_KOVA_CONNECTED) + window.Count(WM_KOVA_DISCONNECTED));
    ASSERT_TRUE(session.WaitForApplicationEnd());
    EXPECT_EQ(Words({"START", "GETADAPTERLIST", "GETADAPTERINFO", "CONNECT", "DISCONNECT", "SHUTDOWN"}), session.Words());
}

// ---- A connection that ends before its CONNECT is written.

// Another thread asks about an adapter again and again, and the application takes 600 ms to
// answer each time: the connect worker's CONNECT waits in line behind those queries.
class Querier {
public:
    explicit Querier(CKovaExtensions& object) : thread_([this, &object] {
        while (!stop_.load()) {
            std::wstring name;
            Information(object, L"KOVA-7F3A-000003", L"Name", &name);
        }
    }) {}
    ~Querier() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(UnwrittenConnectTest, AConnectionWhoseTimeRanOutInLineEndsAndTheNextOneIsAccepted) {
    TraceCapture log;
    ChannelTimings timings = SessionTestTimings();
    timings.connectResponseMs = 400;
    StandInRun session(std::string(kThreeAdapters) + "response_delay_ms.GETADAPTERINFO=600\n", timings);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    {
        Querier querier(object);
        EXPECT_TRUE(session.WaitForRequests(2));  // the querier holds the turn
        ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
        EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTION_FAILED));
    }
    for (const std::string& word : session.Words()) EXPECT_NE("CONNECT", word) << "CONNECT was written after all";
    EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), window.Last(WM_KOVA_CONNECTION_FAILED)->wParam);
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
    window.Clear();
    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001")) << "the ended connection holds nothing";
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    EXPECT_FALSE(log.Contains("cannot happen")) << log.Text();
}

TEST(UnwrittenConnectTest, AConnectionWhoseCONNECTCouldNotBeWrittenEnds) {
    TraceCapture log;
    ChannelTimings timings = SessionTestTimings();
    timings.connectResponseMs = 500;
    timings.adapterQueryResponseMs = 500;
    timings.shutdownResponseMs = 300;
    // START and the two checks are read; then the application reads nothing more.
    StandInRun session(std::string(kThreeAdapters) + "stop_reading_after_requests=3\n", timings);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTION_FAILED));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
    // Its checks cannot be written either, but it is not refused as connected.
    EXPECT_EQ(E_INTERNAL_ERROR, Connect(object, L"KOVA-7F3A-000001"));
    EXPECT_EQ(E_INTERNAL_ERROR, object.Shutdown()) << "SHUTDOWN cannot be written";
    EXPECT_EQ(0u, object.State());
    EXPECT_FALSE(log.Contains("cannot happen")) << log.Text();
}

TEST(UnwrittenConnectTest, ShutdownWhileCONNECTWaitsInLineEndsItWithItsOneOutcome) {
    TraceCapture log;
    StandInRun session(std::string(kThreeAdapters) + "response_delay_ms.GETADAPTERINFO=600\n");
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    Querier querier(object);
    EXPECT_TRUE(session.WaitForRequests(2));
    ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    // The worker waits in line (the querier is in line too, or holds the turn).
    (void)CKovaExtensionsProbe::WaitForLine(object, 1);
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    querier.Stop();
    window.PumpQueued();
    EXPECT_EQ((std::vector<Outcome>{{WM_KOVA_INITIALIZED, RC_SUCCESS}, {WM_KOVA_CONNECTION_FAILED, RC_INTERNAL_ERROR}}),
              window.Outcomes());
    ASSERT_TRUE(session.WaitForApplicationEnd());
    for (const std::string& word : session.Words()) {
        EXPECT_NE("CONNECT", word);
        EXPECT_NE("DISCONNECT", word) << "nothing was asked of the application to let go";
    }
    EXPECT_FALSE(log.Contains("cannot happen")) << log.Text();
}

// ---- Notifications about another connection.

// An abandoned disconnection's confirmation comes after the next connection's CONNECT was
// answered: it names the first adapter, and belongs to the abandoned DISCONNECT, whichever
// adapter the next connection is to.
TEST(StaleNotificationTest, ALateConfirmationOfAnAbandonedDisconnectionIsNoDropOfTheNextConnection) {
    for (const wchar_t* next : {L"KOVA-7F3A-000003", L"KOVA-7F3A-000001"}) {
        SCOPED_TRACE(testing::Message() << "the next connection to " << std::string(next, next + 16));
        ChannelTimings timings = SessionTestTimings();
        timings.workerDisconnectMs = 400;
        timings.shutdownDisconnectMs = 400;
        StandInRun session(std::string(kThreeAdapters) +
                               "disconnect=late\ndisconnect_late_until=CONNECT\nresponse_delay_ms.CONNECT=100\n"
                               "notify_delay_ms=50\n",
                           timings);
        ASSERT_TRUE(session.Start());
        CKovaExtensions& object = session.Object();
        MessageWindow& window = session.Window();
        ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
        ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
        ASSERT_EQ(S_SUCCESS, Disconnect(object));
        ASSERT_TRUE(window.WaitFor(WM_KOVA_DISCONNECT_FAILED));
        window.Clear();

        ASSERT_EQ(S_SUCCESS, Connect(object, next));
        ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
        window.PumpFor(200);
        EXPECT_EQ((std::vector<Outcome>{{WM_KOVA_CONNECTED, RC_SUCCESS}}), window.Outcomes());
        EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED | ST_CONNECTED), object.State());
    }
}

// A disconnected notification that names another adapter than the connected one changes
// nothing: the connection stays, and its own disconnection is the user's.
TEST(StaleNotificationTest, ADisconnectionThatNamesAnotherAdapterLeavesTheConnectionAlone) {
    StandInRun session(std::string(kThreeAdapters) + "stray_disconnect_ms=20\n");
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    window.PumpFor(200);  // the stray disconnection has come by then
    EXPECT_EQ(0u, window.Count(WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED | ST_CONNECTED), object.State());
    ASSERT_EQ(S_SUCCESS, Disconnect(object));
    ASSERT_TRUE(window.WaitFor(WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<WPARAM>(RC_USER_DISCONNECTED), window.Last(WM_KOVA_DISCONNECTED)->wParam);
    EXPECT_EQ(L"KOVA-7F3A-000001", window.Last(WM_KOVA_DISCONNECTED)->text);
}

// ---- Shutdown during a disconnection.

// Connected; DisconnectAdapter, whose answer takes 800 ms; Shutdown 100 ms later. The
// disconnection is Shutdown's own: the client hears that it succeeded, and no second DISCONNECT
// is sent.
TEST(ShutdownAnswerTest, ShutdownDuringADisconnectionReportsItsTrueOutcome) {
    StandInRun session(std::string(kThreeAdapters) + "response_delay_ms.DISCONNECT=800\n");
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    ASSERT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    window.Clear();
    ASSERT_EQ(S_SUCCESS, Disconnect(object));
    ASSERT_TRUE(session.WaitForRequests(5));
    window.PumpFor(100);
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    window.PumpQueued();
    EXPECT_EQ((std::vector<Outcome>{{WM_KOVA_DISCONNECTED, RC_USER_DISCONNECTED}}), window.Outcomes());
    if (window.Last(WM_KOVA_DISCONNECTED)) {
        EXPECT_EQ(L"KOVA-7F3A-000001", window.Last(WM_KOVA_DISCONNECTED)->text);
    }
    ASSERT_TRUE(session.WaitForApplicationEnd());
    EXPECT_EQ(Words({"START", "GETADAPTERLIST", "GETADAPTERINFO", "CONNECT", "DISCONNECT", "SHUTDOWN"}), session.Words());
}

// ---- An undo after the session ended.

// The scan worker's thread cannot be started, and the application ends the session between the
// scan's acceptance and its undo: nothing stays owed, so the next Initialize does not wait for
// an outcome that never comes.
TEST(UndoTest, AnUndoAfterTheSessionEndedLeavesNothingOwed) {
    ChannelTimings timings = SessionTestTimings();
    timings.outcomeDrainMs = 5000;
    StandInRun session(kThreeAdapters, timings);
    CKovaExtensions& object = session.Object();
    object.SetWorkerStarter([&](WorkerKind kind, LPTHREAD_START_ROUTINE proc, void* param) -> HANDLE {
        if (kind != WorkerKind::kScan) return CreateModuleThread(proc, param);
        // The application goes first, and its end reaches the object before the undo does.
        EXPECT_TRUE(session.TerminateApplication());
        const ULONGLONG deadline = Now() + 10000;
        while (object.State() != 0 && Now() < deadline) ::Sleep(1);
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    });
    ASSERT_TRUE(session.Start());
    EXPECT_EQ(E_INTERNAL_ERROR, object.StartScanForAdapters());
    EXPECT_EQ(0u, object.State());
    EXPECT_EQ(0, CKovaExtensionsProbe::Undelivered(object));
    ASSERT_TRUE(session.WaitForApplicationEnd());
    session.Window().Clear();
    const ULONGLONG begun = Now();
    ASSERT_TRUE(session.Start());
    EXPECT_LT(Now() - begun, static_cast<ULONGLONG>(timings.outcomeDrainMs)) << "Initialize waited for the drain";
}

}  // namespace
