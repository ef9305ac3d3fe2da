// The object end to end against the stand-in Kova application that Initialize launches: the
// order of the requests in the application's log, the messages that reach the window, and the
// results of the calls.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/unique_bstr.h"
#include "base/unique_resource.h"
#include "com/com_ptr.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/extensions/stand_in_run.h"

namespace {

// GetHostStatus and GetHostCapability: a failed call stores nothing.
template <typename Call>
HRESULT Query(Call call, const wchar_t* key, std::wstring* value = nullptr) {
    // The key and the result are owned here, so a test passes plain literals and has nothing to
    // free.
    UniqueBstr keyText(key);
    UniqueBstr result;
    HRESULT hr = call(keyText.Get(), result.Receive());
    // The text is copied whether or not the call succeeded, so a string reused for several queries
    // never keeps the answer of an earlier one.
    if (value) *value = result.Text();
    // The comparison is with S_SUCCESS itself and not with SUCCEEDED, so every other code must
    // leave the out value unset.
    if (hr != S_SUCCESS) {
        EXPECT_FALSE(result.IsValid()) << "an out value was stored on failure";
    }
    return hr;
}

// Binds the member function for Query, which lets both kinds of key go through the same check of
// the out value.
HRESULT HostStatus(CKovaExtensions& object, const wchar_t* key, std::wstring* value = nullptr) {
    return Query([&](BSTR k, BSTR* v) { return object.GetHostStatus(k, v); }, key, value);
}

HRESULT HostCapability(CKovaExtensions& object, const wchar_t* key, std::wstring* value = nullptr) {
    return Query([&](BSTR k, BSTR* v) { return object.GetHostCapability(k, v); }, key, value);
}

// For keys that must be answered. ASSERT macros need a void function, so a failure is recorded
// with EXPECT, the key is named, and the test goes on with whatever text came back.
std::wstring HostStatusValue(CKovaExtensions& object, const wchar_t* key) {
    std::wstring value;
    EXPECT_EQ(S_SUCCESS, HostStatus(object, key, &value)) << key;
    return value;
}

// A null id is passed on as a null BSTR, while L"" becomes an allocated empty one, so tests can
// try both ways of leaving the id out. The mode is Extended unless given, so a test that must not
// touch the screens has to pass Default.
HRESULT Connect(CKovaExtensions& object, const wchar_t* id, SM mode = Extended) {
    UniqueBstr text;
    if (id) text.Reset(::SysAllocString(id));
    return object.StartConnectionToAdapter(text.Get(), 0, 0, mode);
}

// Keeps null and empty ids apart in the same way as Connect.
HRESULT Disconnect(CKovaExtensions& object, const wchar_t* id) {
    UniqueBstr text;
    if (id) text.Reset(::SysAllocString(id));
    return object.DisconnectAdapter(text.Get());
}

TEST(ConnectionSessionTest, AnEmptyIdConnectsTheDefaultAdapterAndShutdownDisconnectsIt) {
    StandInRun session(kThreeAdapters);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    EXPECT_EQ(Words({"START"}), session.Words());
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());

    EXPECT_EQ(S_SUCCESS, Connect(object, L"", Default));
    // The connect worker may have sent its CONNECT already.
    Words queries = session.Words(1);
    if (queries.size() > 3) queries.resize(3);
    EXPECT_EQ(Words({"STATUS", "GETADAPTERLIST", "GETADAPTERINFO"}), queries);
    EXPECT_NE(std::string::npos, session.RequestAt(3).find("AdapterId=KOVA-7F3A-000001,InfoItem=Media"));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    EXPECT_EQ(static_cast<WPARAM>(RC_SUCCESS), LastReason(window, WM_KOVA_CONNECTED));
    EXPECT_EQ(0u, session.RequestAt(4).rfind("CONNECT:", 0)) << session.RequestAt(4);
    EXPECT_NE(std::string::npos, session.RequestAt(4).find("AdapterId=KOVA-7F3A-000001"));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED | ST_CONNECTED), object.State());
    EXPECT_EQ(0, session.Display().CallCount()) << "Default leaves the screens alone";

    // While connected: the status of the host, and what is refused without a request.
    EXPECT_EQ(L"Yes", HostStatusValue(object, L"KovaConnectionInUse"));
    EXPECT_EQ(L"KOVA-7F3A-000001", HostStatusValue(object, L"ConnectedAdapterID"));
    EXPECT_EQ(L"KOVA7F3A000001", HostStatusValue(object, L"DefaultAdapterID"));
    UniqueBstr connected(L"Connected");
    UniqueBstr list;
    EXPECT_EQ(S_SUCCESS, object.GetAdapterList(connected.Get(), nullptr, list.Receive()));
    EXPECT_EQ(L"KOVA-7F3A-000001", list.Text());
    size_t requests = session.RequestCount();
    EXPECT_EQ(E_NO_SCAN_WHILE_CONNECTED, object.StartScanForAdapters());
    EXPECT_EQ(E_CONNECTED, Connect(object, L"KOVA-7F3A-000003"));
    EXPECT_EQ(E_ADAPTER_NOT_FOUND, Disconnect(object, L"kova-7f3a-000001"));
    EXPECT_EQ(E_ADAPTER_NOT_FOUND, Disconnect(object, L"KOVA-7F3A-000003"));
    EXPECT_EQ(requests, session.RequestCount());

    // Shutdown while connected: DISCONNECT, then SHUTDOWN.
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    EXPECT_EQ(Words({"DISCONNECT", "SHUTDOWN"}), session.Words(requests));
    EXPECT_EQ(0u, object.State());
    EXPECT_TRUE(window.WaitFor(WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<WPARAM>(RC_USER_DISCONNECTED), LastReason(window, WM_KOVA_DISCONNECTED));
    EXPECT_EQ(L"KOVA-7F3A-000001", LastText(window, WM_KOVA_DISCONNECTED));
    EXPECT_EQ(E_NOT_INITIALIZED, object.Shutdown());
    EXPECT_EQ(L"No", HostStatusValue(object, L"AgentLoaded"));
    EXPECT_EQ(0u, window.Count(WM_KOVA_DISCONNECT_FAILED));
}

TEST(ConnectionSessionTest, AGivenIdSkipsStatusAndTheModeIsAppliedAfterTheConnection) {
    StandInRun session(kThreeAdapters);
    session.Display().Config().topology = DISPLAYCONFIG_TOPOLOGY_EXTEND;
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();

    // A refused connection leaves no trace, and the next one is accepted.
    size_t requests = session.RequestCount();
    EXPECT_EQ(E_ADAPTER_NOT_FOUND, Connect(object, L"KOVA-7F3A-000009"));
    EXPECT_EQ(Words({"GETADAPTERLIST"}), session.Words(requests));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
    EXPECT_EQ(L"", CKovaExtensionsProbe::AdapterId(object));

    // Invalid is not judged before the connection and changes no screen after it.
    requests = session.RequestCount();
    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000003", Invalid));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    EXPECT_EQ(Words({"GETADAPTERLIST", "GETADAPTERINFO", "CONNECT"}), session.Words(requests));
    EXPECT_EQ(0, session.Display().CallCount());
    EXPECT_EQ(E_CONNECTED, Connect(object, nullptr));

    // An empty id disconnects the connected adapter.
    EXPECT_EQ(S_SUCCESS, Disconnect(object, nullptr));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<WPARAM>(RC_USER_DISCONNECTED), LastReason(window, WM_KOVA_DISCONNECTED));
    EXPECT_EQ(L"KOVA-7F3A-000003", LastText(window, WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
    EXPECT_EQ(E_NOT_CONNECTED, Disconnect(object, nullptr));

    // LocalOnly switches an extended desktop to the built-in display before the client hears
    // of the connection.
    window.Clear();
    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001", LocalOnly));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    std::vector<RecordedSetDisplayConfig> calls = session.Display().SetCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(static_cast<UINT32>(SDC_APPLY | SDC_TOPOLOGY_INTERNAL), calls[0].flags);
}

TEST(ConnectionSessionTest, ADroppedConnectionIsReportedWithItsId) {
    StandInRun session(std::string(kThreeAdapters) + "connect_drop_ms=300\n");
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000003", Default));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<WPARAM>(RC_CONNECTION_DROPPED), LastReason(window, WM_KOVA_DISCONNECTED));
    EXPECT_EQ(L"KOVA-7F3A-000003", LastText(window, WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
    EXPECT_EQ(E_NOT_CONNECTED, Disconnect(object, nullptr));
    EXPECT_EQ(L"No", HostStatusValue(object, L"KovaConnectionInUse"));
    EXPECT_EQ(L"", HostStatusValue(object, L"ConnectedAdapterID"));
}

TEST(ConnectionSessionTest, FailedConnectionsAreReportedWithTheirReason) {
    StandInRun session(std::string(kThreeAdapters) +
                        "connect=failed\n"
                        "error.CONNECT.2=ERROR,CONNECTIONALREADYESTABLISHED\n");
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    for (ReasonCode reason : {RC_KOVA_APPLICATION_ERROR, RC_ALREADY_CONNECTED}) {
        window.Clear();
        EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
        EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTION_FAILED));
        EXPECT_EQ(static_cast<WPARAM>(reason), LastReason(window, WM_KOVA_CONNECTION_FAILED));
        EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
        EXPECT_EQ(0u, window.Count(WM_KOVA_CONNECTED));
    }
}

TEST(ConnectionSessionTest, AnUnconfirmedDisconnectionFailsAndCountsAsDisconnected) {
    ChannelTimings timings = SessionTestTimings();
    timings.workerDisconnectMs = 600;
    timings.shutdownDisconnectMs = 600;
    StandInRun session(std::string(kThreeAdapters) + "disconnect=silent\n", timings);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();

    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    EXPECT_EQ(S_SUCCESS, Disconnect(object, L"KOVA-7F3A-000001"));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_DISCONNECT_FAILED));
    EXPECT_EQ(static_cast<WPARAM>(RC_KOVA_APPLICATION_ERROR), LastReason(window, WM_KOVA_DISCONNECT_FAILED));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
    EXPECT_EQ(E_NOT_CONNECTED, Disconnect(object, nullptr));

    // A Shutdown while DisconnectAdapter's request waits sends no DISCONNECT of its own.
    window.Clear();
    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    size_t requests = session.RequestCount();
    EXPECT_EQ(S_SUCCESS, Disconnect(object, nullptr));
    EXPECT_TRUE(session.WaitForRequests(requests + 1));
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    EXPECT_EQ(Words({"DISCONNECT", "SHUTDOWN"}), session.Words(requests));
    EXPECT_TRUE(session.WaitForApplicationEnd());
    // The disconnect worker ends its rounds before the next session, whose notifications it
    // would otherwise take.
    EXPECT_TRUE(window.WaitFor(WM_KOVA_DISCONNECT_FAILED));

    // A DISCONNECT of Shutdown's own that is not confirmed: reported, and the session still
    // ends.
    window.Clear();
    ASSERT_TRUE(session.Start());
    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    requests = session.RequestCount();
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    EXPECT_EQ(Words({"DISCONNECT", "SHUTDOWN"}), session.Words(requests));
    EXPECT_EQ(0u, object.State());
    EXPECT_TRUE(window.WaitFor(WM_KOVA_DISCONNECT_FAILED));
    EXPECT_EQ(static_cast<WPARAM>(RC_KOVA_APPLICATION_ERROR), LastReason(window, WM_KOVA_DISCONNECT_FAILED));
    EXPECT_EQ(0u, window.Count(WM_KOVA_DISCONNECTED));
}

// One session for the queries, which change nothing in the application.
class QuerySessionTest : public ::testing::Test {
protected:
    // The application is launched once for the whole suite. The result is only stored here and is
    // asserted in SetUp, so that each test reports a failed start.
    static void SetUpTestSuite() {
        // Each adapter has its part: 1, 3 and 6 offer video, 2 is audio only, 4 has its media
        // value in lower case, and 5 has an id that is too short. The sixth stands behind the
        // short one on purpose, because it would appear in a video list if the walk went on.
        session_ = new StandInRun(
            "adapter=KOVA-ODD-000001|One|1.0|Available|AT_AUDIO_VIDEO|-40\n"
            "adapter=KOVA-ODD-000002|Two|1.0|Available|AT_AUDIO_ONLY|-41\n"
            "adapter=KOVA-ODD-000003|Three|1.0|Available|AT_AUDIO_VIDEO|-42\n"
            "adapter=KOVA-ODD-000004|Four|1.0|Available|at_audio_video|-43\n"
            "adapter=SHORT-ID|Five|1.0|Available|AT_AUDIO_VIDEO|-44\n"
            "adapter=KOVA-ODD-000006|Six|1.0|Available|AT_AUDIO_VIDEO|-45\n"
            "default_adapter=KOVA-ODD-000001\n");
        started_ = session_->Start();
    }
    // The session is held by a plain pointer and must be deleted here, which also ends it before
    // the next suite runs.
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test uses a session that
    // never started.
    void SetUp() override { ASSERT_TRUE(started_); }

    CKovaExtensions& Object() { return session_->Object(); }
    // Returns the call's own result and also checks that a failure stored no list. The list is
    // overwritten in either case, so an old one cannot pass for the new answer.
    HRESULT List(const wchar_t* filter, const wchar_t* type, std::wstring* list) {
        UniqueBstr filterText(filter);
        UniqueBstr typeText(type);
        UniqueBstr result;
        HRESULT hr = Object().GetAdapterList(filterText.Get(), typeText.Get(), result.Receive());
        *list = result.Text();
        if (hr != S_SUCCESS) {
            EXPECT_FALSE(result.IsValid());
        }
        return hr;
    }
    // Makes the same check for GetAdapterInformation. The value is empty after a failure, not what
    // an earlier call left in it.
    HRESULT Information(const wchar_t* id, const wchar_t* key, std::wstring* value) {
        UniqueBstr idText(id);
        UniqueBstr keyText(key);
        UniqueBstr result;
        HRESULT hr = Object().GetAdapterInformation(idText.Get(), keyText.Get(), result.Receive());
        *value = result.Text();
        if (hr != S_SUCCESS) {
            EXPECT_FALSE(result.IsValid());
        }
        return hr;
    }

    // Static, because GoogleTest makes a new fixture object for each test while the session has to
    // outlive them all.
    static StandInRun* session_;
    static bool started_;
};
StandInRun* QuerySessionTest::session_ = nullptr;
bool QuerySessionTest::started_ = false;

TEST_F(QuerySessionTest, HostCapabilityAndHostStatusAnswerTheirOwnKeys) {
    std::wstring value;
    EXPECT_EQ(S_SUCCESS, HostCapability(Object(), L"kOVAsUPPORTED", &value));
    EXPECT_EQ(L"Yes", value);
    EXPECT_EQ(S_SUCCESS, HostCapability(Object(), L"KovaVersion", &value));
    EXPECT_EQ(L"2.1", value);
    EXPECT_EQ(E_KEY_NOT_SUPPORTED, HostCapability(Object(), L"AgentLoaded"));

    size_t requests = session_->RequestCount();
    EXPECT_EQ(L"Yes", HostStatusValue(Object(), L"AGENTLOADED"));
    EXPECT_EQ(E_INVALID_PARAMETER, Object().GetHostStatus(nullptr, nullptr));
    EXPECT_EQ(requests, session_->RequestCount());
    // A key of the other set is judged after the STATUS exchange.
    EXPECT_EQ(E_KEY_NOT_SUPPORTED, HostStatus(Object(), L"KovaSupported"));
    EXPECT_EQ(Words({"STATUS"}), session_->Words(requests));
    EXPECT_EQ(L"No", HostStatusValue(Object(), L"kovaconnectioninuse"));
    EXPECT_EQ(L"", HostStatusValue(Object(), L"ConnectedAdapterID"));
    EXPECT_EQ(L"KOVAODD000001", HostStatusValue(Object(), L"DefaultAdapterID"));
}

TEST_F(QuerySessionTest, AdapterInformationSendsTheItemInItsOwnSpelling) {
    std::wstring value;
    size_t requests = session_->RequestCount();
    EXPECT_EQ(S_SUCCESS, Information(L"KOVA-ODD-000001", L"media", &value));
    EXPECT_EQ(L"AT_AUDIO_VIDEO", value);
    EXPECT_NE(std::string::npos, session_->RequestAt(requests).find("InfoItem=Media"));
    EXPECT_EQ(S_SUCCESS, Information(L"KOVA-ODD-000003", L"NAME", &value));
    EXPECT_EQ(L"Three", value);
    EXPECT_EQ(S_SUCCESS, Information(L"KOVA-ODD-000002", L"Signal", &value));
    EXPECT_EQ(L"-41", value);
    EXPECT_EQ(E_ADAPTER_NOT_FOUND, Information(L"KOVA-ODD-999999", L"State", &value));

    // Refused without an exchange.
    requests = session_->RequestCount();
    EXPECT_EQ(E_INVALID_PARAMETER, Information(L"KOVA-ODD-000001", L"Colour", &value));
    EXPECT_EQ(E_INVALID_PARAMETER, Information(L"KOVA-ODD-000001", L"Media ", &value));
    EXPECT_EQ(E_INVALID_PARAMETER, Object().GetAdapterInformation(nullptr, nullptr, nullptr));
    EXPECT_EQ(requests, session_->RequestCount());
}

TEST_F(QuerySessionTest, AdapterListByFilterAndType) {
    std::wstring list;
    EXPECT_EQ(S_SUCCESS, List(L"AllOnTheNetwork", L"aLL", &list));
    EXPECT_EQ(L"KOVA-ODD-000001,KOVA-ODD-000002,KOVA-ODD-000003,KOVA-ODD-000004,SHORT-ID,KOVA-ODD-000006", list);
    EXPECT_EQ(S_SUCCESS, List(L"connected", nullptr, &list));
    EXPECT_EQ(L"", list);

    // An unknown filter costs nothing; an unknown type costs the list exchange.
    size_t requests = session_->RequestCount();
    EXPECT_EQ(E_INVALID_PARAMETER, List(L"Everything", L"All", &list));
    EXPECT_EQ(E_INVALID_PARAMETER, Object().GetAdapterList(nullptr, nullptr, nullptr));
    EXPECT_EQ(requests, session_->RequestCount());
    EXPECT_EQ(E_INVALID_PARAMETER, List(L"AllOnTheNetwork", L"Both", &list));
    EXPECT_EQ(Words({"GETADAPTERLIST"}), session_->Words(requests));
}

TEST_F(QuerySessionTest, MediaSelectionWalksTheListUpToTheFirstShortId) {
    std::wstring list;
    size_t requests = session_->RequestCount();
    EXPECT_EQ(S_SUCCESS, List(L"AllOnTheNetwork", L"Video", &list));
    // The lower-case media value does not count, and the walk ends at "SHORT-ID".
    EXPECT_EQ(L"KOVA-ODD-000001,KOVA-ODD-000003", list);
    EXPECT_EQ(Words({"GETADAPTERLIST", "GETADAPTERINFO", "GETADAPTERINFO", "GETADAPTERINFO", "GETADAPTERINFO"}),
              session_->Words(requests));
    EXPECT_EQ(S_SUCCESS, List(L"AllOnTheNetwork", L"audio", &list));
    EXPECT_EQ(L"KOVA-ODD-000002", list);
}

TEST_F(QuerySessionTest, ConnectionsRefusedByTheirChecksLeaveNoMark) {
    struct Case {
        const wchar_t* id;
        ReturnCode result;
        Words requests;
    } cases[] = {
        {L"KOVA-ODD-999999", E_ADAPTER_NOT_FOUND, {"GETADAPTERLIST"}},
        {L"KOVA-ODD-000002", E_ADAPTER_TYPE, {"GETADAPTERLIST", "GETADAPTERINFO"}},
        {L"KOVA-ODD-000004", E_ADAPTER_TYPE, {"GETADAPTERLIST", "GETADAPTERINFO"}},
        // Part of two listed ids passes the list test; the application then rejects it.
        {L"000001,KOVA-ODD", E_ADAPTER_NOT_FOUND, {"GETADAPTERLIST", "GETADAPTERINFO"}},
    };
    for (const Case& c : cases) {
        size_t requests = session_->RequestCount();
        EXPECT_EQ(static_cast<HRESULT>(c.result), Connect(Object(), c.id)) << c.id;
        EXPECT_EQ(c.requests, session_->Words(requests)) << c.id;
        EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), Object().State());
        EXPECT_EQ(L"", CKovaExtensionsProbe::AdapterId(Object()));
    }
    // A refusal starts no worker, so nothing of it can come later.
    EXPECT_EQ(0, CKovaExtensionsProbe::Workers(Object()));
    session_->Window().PumpQueued();
    EXPECT_EQ(1u, session_->Window().Messages().size()) << "only WM_KOVA_INITIALIZED";
}

TEST(ConnectionSessionTest, FailedExchangesReportTheApplicationsCodeAtOnce) {
    StandInRun session(std::string(kThreeAdapters) +
                        "error.STATUS=ERROR,NODEFAULTADAPTER\n"
                        "error.GETADAPTERLIST=ERROR,SCANCURRENTLYINPROGRESS\n");
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    size_t requests = session.RequestCount();
    EXPECT_EQ(E_NO_DEFAULT_ADAPTER, Connect(object, nullptr));
    EXPECT_EQ(E_SCAN_IN_PROGRESS, Connect(object, L"KOVA-7F3A-000001"));
    EXPECT_EQ(E_NO_DEFAULT_ADAPTER, HostStatus(object, L"KovaConnectionInUse"));
    EXPECT_EQ(E_NO_DEFAULT_ADAPTER, HostStatus(object, L"NoSuchKey"));
    UniqueBstr allOnTheNetwork(L"AllOnTheNetwork");
    UniqueBstr connected(L"Connected");
    UniqueBstr both(L"Both");
    UniqueBstr list;
    EXPECT_EQ(E_SCAN_IN_PROGRESS, object.GetAdapterList(allOnTheNetwork.Get(), both.Get(), list.Receive()));
    EXPECT_EQ(E_NO_DEFAULT_ADAPTER, object.GetAdapterList(connected.Get(), nullptr, list.Receive()));
    EXPECT_FALSE(list.IsValid());
    EXPECT_EQ(Words({"STATUS", "GETADAPTERLIST", "STATUS", "STATUS", "GETADAPTERLIST", "STATUS"}),
              session.Words(requests));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
    // Every message of the session is posted once Shutdown has returned.
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    session.Window().PumpQueued();
    EXPECT_EQ(1u, session.Window().Messages().size()) << "only WM_KOVA_INITIALIZED";
}

// The application goes away while idle: its end is the session's end. The client gets no
// message of the component, learns it from the answers, and may initialise again.
TEST(ConnectionSessionTest, TheApplicationsEndWhileIdleReturnsTheObjectToNotInitialised) {
    // The application goes away at the second request, without an answer.
    StandInRun session(std::string(kThreeAdapters) + "close_after_requests=2\n");
    // The notice of the application's end, asked for here, comes once the object is back at
    // not initialised and after every other message of the session.
    constexpr UINT kEnded = WM_APP + 0x44;
    ComPtr<kova::IKovaNotices> notices;
    ASSERT_EQ(S_OK, static_cast<IKovaExtensions&>(session.Object())
                        .QueryInterface(kova::IID_IKovaNotices, notices.ReceiveVoid()));
    ASSERT_EQ(S_OK, notices->SetApplicationEndedMessage(kEnded));
    session.Window().AlsoRecord(kEnded);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    EXPECT_EQ(E_INTERNAL_ERROR, HostStatus(object, L"KovaConnectionInUse"));
    EXPECT_TRUE(session.Window().WaitFor(kEnded));
    EXPECT_EQ(0u, object.State());
    EXPECT_EQ(0u, CKovaExtensionsProbe::AppProcessId(object));
    EXPECT_EQ(E_NOT_INITIALIZED, object.Shutdown());
    EXPECT_EQ(E_NOT_INITIALIZED, object.StartScanForAdapters());
    EXPECT_EQ(E_NOT_INITIALIZED, HostStatus(object, L"KovaConnectionInUse"));
    EXPECT_EQ(L"No", HostStatusValue(object, L"AgentLoaded"));
    EXPECT_EQ(Words({"START", "STATUS"}), session.Words());
    session.Window().PumpQueued();
    ASSERT_EQ(2u, session.Window().Messages().size()) << "only WM_KOVA_INITIALIZED, then the notice";
    EXPECT_EQ(static_cast<UINT>(WM_KOVA_INITIALIZED), session.Window().Messages()[0].message);

    // A new application and session on the same object.
    EXPECT_TRUE(session.WaitForApplicationEnd());
    session.Window().Clear();
    ASSERT_TRUE(session.Start());
    EXPECT_EQ(Words({"START"}), session.Words(2));
    // This application goes away at SHUTDOWN, its second request, without an answer: Shutdown
    // says so, and the object is reset all the same.
    EXPECT_EQ(E_INTERNAL_ERROR, object.Shutdown());
    EXPECT_EQ(0u, object.State());
    EXPECT_EQ(E_NOT_INITIALIZED, object.Shutdown());
}

TEST(ScanSessionTest, TwoCallsMakeOneScanAndTheNextScanCountsFromZero) {
    StandInRun session(std::string(kThreeAdapters) + "notify_delay_ms=30\n");
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    for (int scan = 0; scan < 2; ++scan) {
        window.Clear();
        size_t requests = session.RequestCount();
        EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters());
        EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters());
        EXPECT_TRUE(window.WaitFor(WM_KOVA_SCAN_COMPLETE));
        // Once no worker runs, a second scan would have sent its SCAN and posted its outcome.
        EXPECT_TRUE(session.WaitForWorkersToEnd());
        EXPECT_EQ(Words({"SCAN"}), session.Words(requests));
        EXPECT_EQ(1u, window.Count(WM_KOVA_SCAN_COMPLETE));
        EXPECT_EQ(static_cast<WPARAM>(RC_SUCCESS), LastReason(window, WM_KOVA_SCAN_COMPLETE));
        EXPECT_EQ(3, LastValue(window, WM_KOVA_SCAN_COMPLETE));
        std::vector<std::wstring> ids;
        for (const PostedMessage& m : window.Messages()) {
            if (m.message == WM_KOVA_ADAPTER_DISCOVERED) ids.push_back(m.text);
        }
        EXPECT_EQ((std::vector<std::wstring>{L"KOVA-7F3A-000001", L"KOVA-7F3A-000002", L"KOVA-7F3A-000003"}), ids);
        EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());
    }
}

TEST(ScanSessionTest, FailedScansReportTheirReason) {
    ChannelTimings timings = SessionTestTimings();
    timings.scanRoundMs = 500;
    timings.connectResponseMs = 1500;
    StandInRun session(std::string(kThreeAdapters) +
                            "notify_delay_ms=150\n"
                            "scan_result=Failed\n"
                            "error.SCAN.1=ERROR,CONNECTIONALREADYESTABLISHED\n"
                            "no_response=CONNECT\n",
                        timings);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    auto scan = [&](WPARAM reason, LPARAM count) {
        EXPECT_TRUE(window.WaitFor(WM_KOVA_SCAN_COMPLETE));
        EXPECT_EQ(reason, LastReason(window, WM_KOVA_SCAN_COMPLETE));
        EXPECT_EQ(count, LastValue(window, WM_KOVA_SCAN_COMPLETE));
        window.Clear();
    };

    // The application refuses because it is connected: a scan that could not start.
    EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters());
    scan(RC_UNABLE_TO_START_SCAN, 0);
    // A scan-complete that does not report success; the adapters still count.
    EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters());
    scan(RC_KOVA_APPLICATION_ERROR, 3);

    // The same failure while a connection is being made (CONNECT gets no answer); a second
    // call during the scan starts nothing.
    size_t requests = session.RequestCount();
    EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters());
    EXPECT_TRUE(session.WaitForRequests(requests + 1));  // SCAN goes first
    EXPECT_EQ(S_SUCCESS, Connect(object, L"KOVA-7F3A-000001"));
    EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters());
    scan(RC_CONNECT_CANCELLED_SCAN, 3);
    EXPECT_TRUE(window.WaitFor(WM_KOVA_CONNECTION_FAILED));
    EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), LastReason(window, WM_KOVA_CONNECTION_FAILED));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());

    // Shutdown during a scan sends no DISCONNECT; the scan then fails.
    window.Clear();
    requests = session.RequestCount();
    EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters());
    EXPECT_TRUE(session.WaitForRequests(requests + 1));
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    EXPECT_EQ(Words({"SCAN", "SHUTDOWN"}), session.Words(requests));
    EXPECT_TRUE(window.WaitFor(WM_KOVA_SCAN_COMPLETE));
    EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), LastReason(window, WM_KOVA_SCAN_COMPLETE));
    EXPECT_EQ(0u, object.State());
}

TEST(InitializeSessionTest, ASecondInitializeKeepsTheFirstWindowAndAShutDownObjectStartsAgain) {
    StandInRun session(std::string(kThreeAdapters) + "response_delay_ms.START=700\n");
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    MessageWindow second;
    EXPECT_EQ(S_SUCCESS, object.Initialize(window.HandleAsULong()));

    // While initialising.
    EXPECT_EQ(E_INITIALIZING, object.Initialize(second.HandleAsULong()));
    EXPECT_EQ(L"Yes", HostStatusValue(object, L"AgentLoaded"));
    EXPECT_EQ(E_NOT_INITIALIZED, HostStatus(object, L"KovaConnectionInUse"));
    EXPECT_EQ(E_NOT_INITIALIZED, object.Shutdown());
    EXPECT_EQ(E_NOT_INITIALIZED, object.StartScanForAdapters());
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZING), object.State());

    EXPECT_TRUE(window.WaitFor(WM_KOVA_INITIALIZED, 15000));
    EXPECT_EQ(S_ALREADY_INITIALIZED, object.Initialize(second.HandleAsULong()));
    DWORD firstProcess = CKovaExtensionsProbe::AppProcessId(object);
    EXPECT_NE(0u, firstProcess);
    EXPECT_EQ(S_SUCCESS, object.StartScanForAdapters());
    EXPECT_TRUE(window.WaitFor(WM_KOVA_SCAN_COMPLETE));

    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    second.PumpQueued();  // both windows are this thread's: every message of the session is in
    EXPECT_TRUE(second.Messages().empty());
    EXPECT_EQ(0u, CKovaExtensionsProbe::AppProcessId(object));
    EXPECT_TRUE(session.WaitForApplicationEnd());
    window.Clear();
    ASSERT_TRUE(session.Start());
    EXPECT_NE(firstProcess, CKovaExtensionsProbe::AppProcessId(object));
    EXPECT_EQ(Words({"START", "SCAN", "SHUTDOWN", "START"}), session.Words());
}

TEST(InitializeSessionTest, AnApplicationThatCannotStartFailsTheInitialisation) {
    StandInRun session("start=unable\n");
    EXPECT_FALSE(session.Start());
    EXPECT_EQ(1u, session.Window().Count(WM_KOVA_INITIALIZATION_FAILED));
    EXPECT_EQ(static_cast<WPARAM>(RC_KOVA_APPLICATION_ERROR),
              LastReason(session.Window(), WM_KOVA_INITIALIZATION_FAILED));
    EXPECT_EQ(0u, session.Object().State());
    EXPECT_EQ(0u, CKovaExtensionsProbe::AppProcessId(session.Object()));
}

TEST(InitializeSessionTest, APipeServedByAnotherProgramFailsTheInitialisation) {
    StandInRun session("");
    // This test process serves the pipe first; the application started then cannot.
    const std::wstring path = L"\\\\.\\pipe\\" + session.PipeName();
    UniqueHandle pipe(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe.IsValid());
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    ::ConnectNamedPipe(pipe.Get(), &overlapped);

    EXPECT_FALSE(session.Start());
    EXPECT_EQ(1u, session.Window().Count(WM_KOVA_INITIALIZATION_FAILED));
    EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), LastReason(session.Window(), WM_KOVA_INITIALIZATION_FAILED));
    EXPECT_EQ(0u, session.Object().State());
    EXPECT_TRUE(session.Requests().empty()) << "the application never got a client";
    // Nothing was written to the foreign server either.
    DWORD available = 0;
    ::PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr);
    EXPECT_EQ(0u, available);
    // The application started meanwhile ends by itself once it finds the name taken.
    EXPECT_TRUE(WaitForChildApplicationsToEnd(10000));
    ::CancelIo(pipe.Get());
}

}  // namespace
