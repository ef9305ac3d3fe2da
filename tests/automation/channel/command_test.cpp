// The eight commands against a scripted application, each case on a pipe name of its own.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "automation/automation_channel.h"
#include "tests/automation/channel/channel_test_support.h"
#include "tests/automation/channel/scripted_pipe_server.h"

namespace {

ServerAction Send(const std::wstring& text) { return ServerAction::Send(text); }

const wchar_t kStarted[] = L"NOTIFY_KOVAAPPLICATIONSTARTED";
const wchar_t kAdapter[] = L"ADAPTER-0001";

std::wstring Pid() { return std::to_wstring(::GetCurrentProcessId()); }

class CommandTest : public ::testing::Test {
protected:
    CommandTest() { Reset(); }

    // A new application and a new session object, as for a case of its own.
    void Reset() {
        channel_.reset();
        server_.reset();
        name_ = UniquePipeName(L"command");
        server_ = std::make_unique<ScriptedPipeServer>(name_);
        channel_ = std::make_unique<AutomationChannel>(nullptr, nullptr, TestTimings());
        channel_->SetPipeName(name_);
    }

    // START answered and confirmed: a started session.
    void StartSession() {
        server_->OnRequest({Send(OkResponse()), Send(kStarted)});
        ASSERT_EQ(channel_->SendStart().result, RE_SUCCESS);
        ASSERT_TRUE(channel_->IsStarted());
    }

    // An open pipe without START: the state while SendStart runs.
    void OpenWithoutStart() {
        ASSERT_TRUE(channel_->Pipe().Open(name_, &AutomationChannel::OnPipeMessage, channel_.get(), 200));
    }

    std::wstring LastRequest() {
        const std::vector<std::wstring> requests = server_->Requests();
        return requests.empty() ? std::wstring() : requests.back();
    }

    std::wstring name_;
    std::unique_ptr<ScriptedPipeServer> server_;
    std::unique_ptr<AutomationChannel> channel_;
};

struct NotifiedCase {
    const char* what;
    Reaction reaction;
    CommandResult expected;
};

// --- START ---------------------------------------------------------------------------------

TEST_F(CommandTest, StartSendsTheSessionIdAndStaysOpenOnlyOnSuccess) {
    const std::vector<NotifiedCase> cases = {
        {"started", {Send(OkResponse()), Send(kStarted)}, RE_SUCCESS},
        {"another kind first", {Send(OkResponse()), Send(L"NOTIFY_KOVASCANCOMPLETE"), Send(kStarted)}, RE_SUCCESS},
        {"two other kinds", {Send(OkResponse()), Send(L"NOTIFY_KOVASCANCOMPLETE"), Send(L"NOTIFY_KOVACONNECTED")},
         CR_NO_RESPONSE},
        {"unable to start", {Send(OkResponse()), Send(L"NOTIFY_KOVAUNABLETOSTART")}, CR_OPERATION_FAILED},
        {"already started", {Send(ErrorResponse(L"ALREADYSTARTED"))}, RE_ALREADY_STARTED},
        {"failure naming no error", {Send(ErrorResponse(L"SUCCESS", L"WARNING"))}, CR_OPERATION_FAILED},
        {"no response", {}, CR_NO_RESPONSE},
        {"not a response", {Send(L"STATUS:")}, CR_NO_RESPONSE},
        {"invalid notification", {Send(OkResponse()), Send(L"NOTIFY_KOVAWHATEVER"), Send(kStarted)}, CR_NO_RESPONSE},
        {"no notification", {Send(OkResponse())}, CR_NO_RESPONSE},
    };
    for (const NotifiedCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        server_->OnRequest(c.reaction);
        EXPECT_EQ(channel_->SendStart().result, c.expected);
        EXPECT_EQ(LastRequest(), L"START:SessionId=" + Pid() + L",Hidden=True");
        const bool succeeded = c.expected == RE_SUCCESS;
        EXPECT_EQ(channel_->IsStarted(), succeeded);
        EXPECT_EQ(channel_->Pipe().IsOpen(), succeeded);
        if (!succeeded) {
            EXPECT_TRUE(server_->WaitForClientGone(2000));
        }
    }
}

TEST_F(CommandTest, StartOnAStartedSessionSendsNothing) {
    StartSession();
    EXPECT_EQ(channel_->SendStart().result, RE_ALREADY_STARTED);
    EXPECT_EQ(server_->Requests().size(), 1u);
    EXPECT_TRUE(channel_->Pipe().IsOpen());
}

TEST_F(CommandTest, StartWithoutTheApplicationsPipeFails) {
    server_.reset();
    EXPECT_EQ(channel_->SendStart().result, CR_PIPE_UNAVAILABLE);
    EXPECT_FALSE(channel_->IsStarted());
}

// --- STATUS --------------------------------------------------------------------------------

TEST_F(CommandTest, StatusFillsTheRecordFromTheResponse) {
    StartSession();
    server_->OnRequest({Send(OkResponse(L"KovaStatusConnected=TRUE,KovaConnectedAdapterId=ADAPTER-0001,"
                                        L"KovaAppMinimized=false,KovaMessageVersion=v2.5,"
                                        L"KovaDefaultAdapterId=ADAPTER-0002"))});
    HostStatus status;
    status.ClientConnected = true;
    ASSERT_EQ(channel_->SendStatus(status).result, RE_SUCCESS);
    EXPECT_EQ(LastRequest(), L"STATUS:SessionId=" + Pid());
    EXPECT_TRUE(status.StatusConnected);
    EXPECT_EQ(status.ConnectedAdapterId, L"ADAPTER-0001");
    EXPECT_FALSE(status.AppMinimized);
    EXPECT_FLOAT_EQ(status.MessageVersion, 2.5f);
    EXPECT_FALSE(status.ClientConnected);  // missing
    EXPECT_EQ(status.DefaultAdapterId, L"ADAPTER-0002");
}

TEST_F(CommandTest, StatusReadsTheVersionOnlyAfterALowerCaseV) {
    const struct {
        const wchar_t* value;
        float expected;
    } cases[] = {
        {L"v2.5", 2.5f}, {L"2.5", 0.0f},   {L"V2.5", 0.0f},      {L"v", 0.0f},      {L"", 0.0f},
        {L"v3", 3.0f},   {L"v3.", 3.0f},   {L"v.5", 0.5f},       {L"v-1.5e1x", -15.0f}, {L"v+7e", 7.0f},
        {L"v2.5.1", 2.5f}, {L"vabc", 0.0f}, {L"v 2", 0.0f},      {L"v1e-2", 0.01f},
    };
    StartSession();
    for (const auto& c : cases) {
        server_->OnRequest({Send(OkResponse(std::wstring(L"KovaMessageVersion=") + c.value))});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << testing::PrintToString(std::wstring(c.value)));
        HostStatus status;
        status.MessageVersion = 99.0f;
        ASSERT_EQ(channel_->SendStatus(status).result, RE_SUCCESS);
        EXPECT_FLOAT_EQ(status.MessageVersion, c.expected);
    }
}

// A RESPONSE too long to read is a failed exchange at once, not a wait for the time-out.
TEST_F(CommandTest, AnOversizedResponseFailsTheCommandAtOnce) {
    StartSession();
    server_->OnRequest({Send(OkResponse(L"KovaConnectedAdapterId=" + std::wstring(700, L'x')))});
    server_->OnRequest({Send(OkResponse(L"Value=after"))});
    HostStatus status;
    Stopwatch watch;
    EXPECT_EQ(channel_->SendStatus(status).result, CR_NO_RESPONSE);
    EXPECT_LT(watch.ElapsedMs(), static_cast<int>(TestTimings().statusResponseMs) - 200);
    std::wstring value;
    EXPECT_EQ(channel_->SendGetAdapterInfo(kAdapter, L"Name", value).result, RE_SUCCESS) << "no tail was taken for an answer";
    EXPECT_EQ(value, L"after");
}

TEST_F(CommandTest, StatusBeforeTheSessionStartsGoesWithoutSessionId) {
    OpenWithoutStart();
    server_->OnRequest({Send(OkResponse(L"KovaClientConnected=true"))});
    HostStatus status;
    ASSERT_EQ(channel_->SendStatus(status).result, RE_SUCCESS);
    EXPECT_EQ(LastRequest(), L"STATUS:");
    EXPECT_TRUE(status.ClientConnected);
}

TEST_F(CommandTest, StatusThatFailsLeavesTheRecordAlone) {
    HostStatus status;
    status.ConnectedAdapterId = L"before";
    Stopwatch watch;
    EXPECT_EQ(channel_->SendStatus(status).result, CR_NO_RESPONSE);  // no pipe: at once
    EXPECT_LT(watch.ElapsedMs(), 1000);

    StartSession();
    server_->OnRequest({Send(ErrorResponse(L"NOTINITIALIZED") + L",KovaConnectedAdapterId=after")});
    EXPECT_EQ(channel_->SendStatus(status).result, RE_NOT_INITIALIZED);
    EXPECT_EQ(status.ConnectedAdapterId, L"before");
    EXPECT_TRUE(channel_->IsStarted());
    EXPECT_TRUE(channel_->Pipe().IsOpen());
}

// --- SHUTDOWN ------------------------------------------------------------------------------

TEST_F(CommandTest, ShutdownEndsTheSessionWhateverTheAnswer) {
    EXPECT_EQ(channel_->SendShutdown().result, CR_NOT_STARTED);

    struct Case {
        const char* what;
        Reaction reaction;
        CommandResult expected;
    } cases[] = {
        {"answered", {Send(OkResponse())}, RE_SUCCESS},
        {"answered with an error", {Send(ErrorResponse(L"CLIENTNOTFOUND"))}, RE_SUCCESS},
        {"unanswered", {}, RE_SUCCESS},
        // The application went before it answered: it never took the request.
        {"the application leaves instead", {ServerAction::Close()}, CR_NO_RESPONSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        StartSession();
        server_->OnRequest(c.reaction);
        EXPECT_EQ(channel_->SendShutdown().result, c.expected);
        EXPECT_EQ(LastRequest(), L"SHUTDOWN:SessionId=" + Pid());
        EXPECT_FALSE(channel_->IsStarted());
        EXPECT_FALSE(channel_->Pipe().IsOpen());
        std::wstring text;
        EXPECT_EQ(channel_->Subscribe().Next(Deadline::After(1), &text), WaitResult::kEnded);
        if (c.expected == RE_SUCCESS) {
            EXPECT_TRUE(server_->WaitForClientGone(2000));
        }
    }
}

// The application's end is the session's end: every command then fails at once.
TEST_F(CommandTest, ABrokenPipeEndsTheSession) {
    StartSession();
    server_->Push({ServerAction::Close()});
    Stopwatch watch;
    while (channel_->Pipe().IsOpen() && watch.ElapsedMs() < 2000) ::Sleep(5);
    ASSERT_FALSE(channel_->Pipe().IsOpen());
    EXPECT_FALSE(channel_->IsStarted());
    watch = Stopwatch();
    std::wstring list = L"old";
    EXPECT_EQ(channel_->SendGetAdapterList(list).result, CR_NO_RESPONSE);
    EXPECT_EQ(channel_->SendScan().result, CR_NO_RESPONSE);
    EXPECT_EQ(channel_->SendDisconnect(5000).result, CR_NO_RESPONSE);
    EXPECT_LT(watch.ElapsedMs(), 1000);
    EXPECT_EQ(list, L"old");
    EXPECT_EQ(channel_->SendShutdown().result, CR_NO_RESPONSE);
    EXPECT_FALSE(channel_->IsStarted());
}

// --- SCAN, CONNECT, DISCONNECT -------------------------------------------------------------

TEST_F(CommandTest, ScanDecidesOnTheScanCompleteNotification) {
    const std::wstring complete = L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=Success";
    const std::vector<NotifiedCase> cases = {
        {"success in mixed case", {Send(OkResponse()), Send(L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=sUcCeSs")}, RE_SUCCESS},
        {"another reason", {Send(OkResponse()), Send(L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=Timeout")},
         CR_OPERATION_FAILED},
        {"no reason", {Send(OkResponse()), Send(L"NOTIFY_KOVASCANCOMPLETE")}, CR_OPERATION_FAILED},
        {"decides in the second round", {Send(OkResponse()), Send(L"NOTIFY_KOVACONNECTED"), Send(complete)}, RE_SUCCESS},
        {"two rounds used up", {Send(OkResponse()), Send(L"NOTIFY_KOVACONNECTED"), Send(L"NOTIFY_KOVACONNECTED")},
         CR_NO_RESPONSE},
        {"discoveries take no round",
         {Send(OkResponse()), Send(L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=A1"),
          Send(L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=A2"), Send(L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=A3"),
          Send(complete)},
         RE_SUCCESS},
        {"invalid notification ends it", {Send(OkResponse()), Send(L"NOTIFY_KOVAODD"), Send(complete)}, CR_NO_RESPONSE},
        {"error response", {Send(ErrorResponse(L"SCANCURRENTLYINPROGRESS"))}, RE_SCAN_IN_PROGRESS},
        {"failure naming no error", {Send(ErrorResponse(L"0", L"FATAL"))}, CR_OPERATION_FAILED},
        {"pipe breaks in the rounds", {Send(OkResponse()), ServerAction::Close()}, CR_NO_RESPONSE},
    };
    for (const NotifiedCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        StartSession();
        server_->OnRequest(c.reaction);
        EXPECT_EQ(channel_->SendScan().result, c.expected);
        EXPECT_EQ(LastRequest(), L"SCAN:SessionId=" + Pid());
        // Only the application's end ends the session.
        EXPECT_EQ(channel_->IsStarted(), c.reaction.back().kind != ServerAction::kClose);
    }
}

TEST_F(CommandTest, ANotificationFromBeforeTheRequestDoesNotCount) {
    StartSession();
    server_->Push({Send(L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=Success")});
    ::Sleep(100);
    server_->OnRequest({Send(OkResponse())});
    EXPECT_EQ(channel_->SendScan().result, CR_NO_RESPONSE);
}

TEST_F(CommandTest, ConnectDecidesOnConnectedOrFailed) {
    const std::vector<NotifiedCase> cases = {
        {"connected after another kind", {Send(OkResponse()), Send(L"NOTIFY_KOVADISCONNECTED"), Send(L"NOTIFY_KOVACONNECTED")},
         RE_SUCCESS},
        {"failed", {Send(OkResponse()), Send(L"NOTIFY_KOVACONNECTIONFAILED")}, CR_OPERATION_FAILED},
        {"error response", {Send(ErrorResponse(L"CONNECTIONALREADYESTABLISHED"))}, RE_CONNECTION_ALREADY_ESTABLISHED},
        {"no notification", {Send(OkResponse())}, CR_NO_RESPONSE},
    };
    for (const NotifiedCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        StartSession();
        server_->OnRequest(c.reaction);
        EXPECT_EQ(channel_->SendConnect(kAdapter).result, c.expected);
        EXPECT_EQ(LastRequest(), L"CONNECT:SessionId=" + Pid() + L",AdapterId=" + kAdapter);
    }
}

TEST_F(CommandTest, DisconnectWaitsTheCallersTimeOutAndHalfOfItPerRound) {
    const int timeoutMs = 400;
    const struct {
        const char* what;
        Reaction reaction;
        CommandResult expected;
        int minMs, maxMs;
    } cases[] = {
        {"confirmed", {Send(OkResponse()), Send(L"NOTIFY_KOVADISCONNECTED")}, RE_SUCCESS, 0, 300},
        {"not confirmed", {Send(OkResponse())}, CR_OPERATION_FAILED, timeoutMs - 40, timeoutMs + 300},
        {"invalid notification", {Send(OkResponse()), Send(L"NOTIFY_NONSENSE")}, CR_NO_RESPONSE, 0, 300},
        {"no response", {}, CR_NO_RESPONSE, timeoutMs - 40, timeoutMs + 300},
        {"error response", {Send(ErrorResponse(L"CLIENTNOTCONNECTED"))}, RE_CLIENT_NOT_CONNECTED, 0, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        StartSession();
        server_->OnRequest(c.reaction);
        Stopwatch watch;
        EXPECT_EQ(channel_->SendDisconnect(timeoutMs).result, c.expected);
        EXPECT_GE(watch.ElapsedMs(), c.minMs);
        EXPECT_LE(watch.ElapsedMs(), c.maxMs);
        EXPECT_EQ(LastRequest(), L"DISCONNECT:SessionId=" + Pid());
    }
}

TEST_F(CommandTest, SessionCommandsNeedAStartedSessionAndSendNothingWithout) {
    OpenWithoutStart();
    EXPECT_EQ(channel_->SendScan().result, CR_NOT_STARTED);
    EXPECT_EQ(channel_->SendConnect(kAdapter).result, CR_NOT_STARTED);
    EXPECT_EQ(channel_->SendDisconnect(400).result, CR_NOT_STARTED);
    EXPECT_EQ(channel_->SendShutdown().result, CR_NOT_STARTED);
    ::Sleep(50);
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_TRUE(channel_->Pipe().IsOpen());
}

// --- GETADAPTERLIST, GETADAPTERINFO --------------------------------------------------------

TEST_F(CommandTest, AdapterListComesSeparatedByCommas) {
    StartSession();
    server_->OnRequest({Send(OkResponse(L"AdapterIds=ADAPTER-0001;ADAPTER-0002;ADAPTER-0003"))});
    server_->OnRequest({Send(OkResponse())});
    server_->OnRequest({Send(ErrorResponse(L"NOTINITIALIZED"))});
    std::wstring list = L"old";
    EXPECT_EQ(channel_->SendGetAdapterList(list).result, RE_SUCCESS);
    EXPECT_EQ(list, L"ADAPTER-0001,ADAPTER-0002,ADAPTER-0003");
    EXPECT_EQ(LastRequest(), L"GETADAPTERLIST:SessionId=" + Pid());
    EXPECT_EQ(channel_->SendGetAdapterList(list).result, RE_SUCCESS);
    EXPECT_EQ(list, L"");
    list = L"kept";
    EXPECT_EQ(channel_->SendGetAdapterList(list).result, RE_NOT_INITIALIZED);
    EXPECT_EQ(list, L"kept");
}

TEST_F(CommandTest, AdapterInfoNamesTheAdapterAndTheItem) {
    StartSession();
    server_->OnRequest({Send(OkResponse(L"Value=Living room"))});
    server_->OnRequest({Send(OkResponse())});
    std::wstring value;
    EXPECT_EQ(channel_->SendGetAdapterInfo(kAdapter, L"Name", value).result, RE_SUCCESS);
    EXPECT_EQ(value, L"Living room");
    EXPECT_EQ(LastRequest(), L"GETADAPTERINFO:SessionId=" + Pid() + L",AdapterId=" + kAdapter + L",InfoItem=Name");
    value = L"old";
    EXPECT_EQ(channel_->SendGetAdapterInfo(kAdapter, L"Signal", value).result, RE_SUCCESS);
    EXPECT_EQ(value, L"");
}

TEST_F(CommandTest, QueriesGoWithoutAStartedSession) {
    std::wstring value = L"old";
    Stopwatch watch;
    EXPECT_EQ(channel_->SendGetAdapterList(value).result, CR_NO_RESPONSE);
    EXPECT_EQ(channel_->SendGetAdapterInfo(kAdapter, L"Name", value).result, CR_NO_RESPONSE);
    EXPECT_LT(watch.ElapsedMs(), 1000);
    EXPECT_EQ(value, L"old");

    OpenWithoutStart();
    server_->OnRequest({Send(OkResponse(L"AdapterIds=ADAPTER-0001"))});
    EXPECT_EQ(channel_->SendGetAdapterList(value).result, RE_SUCCESS);
    EXPECT_EQ(LastRequest(), L"GETADAPTERLIST:SessionId=" + Pid());
}

// Several threads query at once; each must get the answer to its own request.
TEST_F(CommandTest, ConcurrentExchangesNeverTakeEachOthersResponse) {
    StartSession();
    server_->SetResponder([](const std::wstring& request) {
        const size_t at = request.find(L"AdapterId=");
        const std::wstring id = request.substr(at + 10, request.find(L',', at) - at - 10);
        return Reaction{ServerAction::Sleep(static_cast<int>(id.size() % 3) * 10), Send(OkResponse(L"Value=" + id))};
    });
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                const std::wstring id = L"ADAPTER-" + std::to_wstring(t) + std::wstring(i % 3, L'x');
                std::wstring value;
                if (channel_->SendGetAdapterInfo(id, L"Name", value).result != RE_SUCCESS || value != id) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    EXPECT_EQ(server_->Requests().size(), 1u + 4 * 6);
}

// A connection made while a scan waits: each command sees the notifications in arrival order,
// and the one that decides the connection does not use up a round of the scan.
TEST_F(CommandTest, TwoWaitingCommandsEachGetTheirOwnStream) {
    StartSession();
    server_->OnRequest({Send(OkResponse())});  // SCAN
    server_->OnRequest({Send(OkResponse()), ServerAction::Sleep(50), Send(L"NOTIFY_KOVACONNECTED"),
                        Send(L"NOTIFY_KOVAUNABLETOSTART"), Send(L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=Success")});
    CommandResult scan = -1;
    std::thread scanner([&] { scan = channel_->SendScan().result; });
    ASSERT_TRUE(server_->WaitForRequests(2, 2000));
    EXPECT_EQ(channel_->SendConnect(kAdapter).result, RE_SUCCESS);
    scanner.join();
    EXPECT_EQ(scan, RE_SUCCESS) << "the scan's two rounds: the unrelated notification, then its own";
}

// Close ends every wait of the session at once: a response wait and a notification round.
TEST_F(CommandTest, ClosingTheSessionEndsTheWaitsOfItsCommandsAtOnce) {
    ChannelTimings slow = TestTimings();
    slow.connectRoundMs = 10000;
    slow.statusResponseMs = 10000;
    channel_->SetTimings(slow);
    StartSession();
    server_->OnRequest({Send(OkResponse())});  // CONNECT, then nothing
    server_->OnRequest({});                    // STATUS, never answered
    CommandResult connect = -1;
    CommandResult status = -1;
    Stopwatch watch;
    std::thread connector([&] { connect = channel_->SendConnect(kAdapter).result; });
    ASSERT_TRUE(server_->WaitForRequests(2, 2000));
    std::thread querier([&] {
        HostStatus record;
        status = channel_->SendStatus(record).result;
    });
    ASSERT_TRUE(server_->WaitForRequests(3, 2000));
    channel_->Pipe().Close();
    connector.join();
    querier.join();
    EXPECT_EQ(connect, CR_NO_RESPONSE);
    EXPECT_EQ(status, CR_NO_RESPONSE);
    EXPECT_LT(watch.ElapsedMs(), 5000);
}

}  // namespace
