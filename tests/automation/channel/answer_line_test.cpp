// How the commands' answers find their requests: a RESPONSE answers the oldest request still
// owed one, never a request of another kind, and a late answer is its own request's even while
// the next request waits; an application that never answers holds the line for a bounded time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/answer_kind.h"
#include "automation/automation_channel.h"
#include "tests/automation/channel/channel_test_support.h"
#include "tests/automation/channel/scripted_pipe_server.h"

namespace {

ServerAction Send(const std::wstring& text) { return ServerAction::Send(text); }

const wchar_t kStarted[] = L"NOTIFY_KOVAAPPLICATIONSTARTED";

class AnswerLineTest : public ::testing::Test {
protected:
    AnswerLineTest()
        : name_(UniquePipeName(L"answers")),
          server_(std::make_unique<ScriptedPipeServer>(name_)),
          channel_(std::make_unique<AutomationChannel>(nullptr, nullptr, TestTimings())) {
        channel_->SetPipeName(name_);
    }
    void StartSession() {
        server_->OnRequest({Send(OkResponse()), Send(kStarted)});
        ASSERT_EQ(channel_->SendStart().result, RE_SUCCESS);
    }
    size_t Owed() { return channel_->Pipe().CurrentSession()->OwedAnswers(); }

    std::wstring name_;
    std::unique_ptr<ScriptedPipeServer> server_;
    std::unique_ptr<AutomationChannel> channel_;
};

TEST(AnswerKindTest, AResponseAnswersOnlyTheKindWhoseFieldsItCarries) {
    const struct {
        const wchar_t* response;
        bool status, list, info, plain;
    } cases[] = {
        {L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS", true, true, true, true},
        {L"RESPONSE:KovaResponseMajor=ERROR,KovaResponseMinor=ADAPTERNOTFOUND", true, true, true, true},
        {L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,KovaDefaultAdapterId=A", true, false, false, false},
        {L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,AdapterIds=A;B", false, true, false, false},
        {L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,Value=", false, false, true, false},
        {L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,Value=x,AdapterIds=A", false, false, false, false},
        {L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,Other=1", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.response)));
        const AutomationMessage response{std::wstring(c.response)};
        ASSERT_TRUE(response.IsValid());
        EXPECT_EQ(c.status, CanAnswer(AnswerKind::kStatus, response));
        EXPECT_EQ(c.list, CanAnswer(AnswerKind::kAdapterList, response));
        EXPECT_EQ(c.info, CanAnswer(AnswerKind::kAdapterInfo, response));
        EXPECT_EQ(c.plain, CanAnswer(AnswerKind::kPlain, response));
        EXPECT_TRUE(CanAnswer(AnswerKind::kAny, response));
    }
    EXPECT_EQ(AnswerKind::kStatus, AnswerKindOf(MT_STATUS));
    EXPECT_EQ(AnswerKind::kAdapterList, AnswerKindOf(MT_GET_ADAPTER_LIST));
    EXPECT_EQ(AnswerKind::kAdapterInfo, AnswerKindOf(MT_GET_ADAPTER_INFO));
    EXPECT_EQ(AnswerKind::kPlain, AnswerKindOf(MT_CONNECT));
}

// The application sends another kind's answer in place of STATUS's: the command fails at once
// and keeps its record as it was.
TEST_F(AnswerLineTest, AnAnswerOfAnotherKindIsNeverTaken) {
    StartSession();
    server_->OnRequest({Send(OkResponse(L"Value=Living Room TV"))});
    HostStatus status;
    status.DefaultAdapterId = L"before";
    const CommandOutcome outcome = channel_->SendStatus(status);
    EXPECT_EQ(outcome.result, CR_NO_RESPONSE);
    EXPECT_NE(std::wstring::npos, outcome.cause.find(L"whose fields answer another kind of request")) << outcome.cause;
    EXPECT_EQ(status.DefaultAdapterId, L"before");
    EXPECT_EQ(0u, Owed());
}

// The queries wait 1 s. The first answer comes 200 ms after its caller gave up: the next request
// is held until it has come, then gets its own answer.
TEST_F(AnswerLineTest, ALateAnswerIsItsOwnRequestsAndTheNextRequestWaitsForIt) {
    StartSession();
    server_->OnRequest({ServerAction::Sleep(1200), Send(OkResponse(L"Value=first"))});
    server_->OnRequest({Send(OkResponse(L"Value=second"))});
    std::wstring value = L"untouched";
    EXPECT_EQ(channel_->SendGetAdapterInfo(L"ADAPTER-0001", L"Name", value).result, CR_NO_RESPONSE);
    EXPECT_EQ(value, L"untouched");
    // Held in line until the first answer came: written only then.
    Stopwatch watch;
    EXPECT_EQ(channel_->SendGetAdapterInfo(L"ADAPTER-0002", L"Name", value).result, RE_SUCCESS);
    EXPECT_EQ(value, L"second");
    EXPECT_GE(watch.ElapsedMs(), 150);
    EXPECT_EQ(2u + 1u, server_->Requests().size());
    EXPECT_EQ(0u, Owed());
}

// An application that never answers the first request: the next one is not written while that
// answer is owed (it fails, "not sent"), and once twice the first one's time-out has passed since
// it was written, the line goes on.
TEST_F(AnswerLineTest, AnAnswerThatNeverComesHoldsTheLineForABoundedTime) {
    StartSession();
    server_->OnRequest({});  // never answered
    server_->OnRequest({Send(OkResponse(L"Value=later"))});
    std::wstring value;
    Stopwatch watch;
    EXPECT_EQ(channel_->SendGetAdapterInfo(L"ADAPTER-0001", L"Name", value).result, CR_NO_RESPONSE);
    const CommandOutcome held = channel_->SendGetAdapterInfo(L"ADAPTER-0002", L"Name", value);
    EXPECT_EQ(held.result, CR_NO_RESPONSE);
    EXPECT_NE(std::wstring::npos, held.cause.find(L"GETADAPTERINFO was not sent: the answer to an earlier GETADAPTERINFO"))
        << held.cause;
    EXPECT_EQ(2u, server_->Requests().size()) << "START and the first only";
    // The first was written at once; 2 s after that its answer is no longer waited for.
    while (watch.ElapsedMs() < 2050) ::Sleep(10);
    EXPECT_EQ(channel_->SendGetAdapterInfo(L"ADAPTER-0002", L"Name", value).result, RE_SUCCESS);
    EXPECT_EQ(value, L"later");
}

// STATUS is never answered and is given up on. The next request is answered at once with the
// STATUS fields: perhaps STATUS's answer, very late, perhaps a wrong one. Either way that request
// fails at once, and its own answer, which comes after all, is taken for no later request.
TEST_F(AnswerLineTest, AnAnswerThatMayBeAGivenUpRequestsFailsAtOnceAndKeepsItsRequestOwed) {
    StartSession();
    server_->OnRequest({});  // STATUS: never answered
    server_->OnRequest({Send(OkResponse(L"KovaStatusConnected=false,KovaDefaultAdapterId=ADAPTER-0009")),
                        ServerAction::Sleep(300), Send(OkResponse(L"Value=own"))});
    server_->OnRequest({Send(OkResponse(L"Value=next"))});
    HostStatus status;
    Stopwatch sinceStatus;
    EXPECT_EQ(channel_->SendStatus(status).result, CR_NO_RESPONSE);
    // Twice STATUS's time-out after its write, its answer is no longer waited for.
    while (sinceStatus.ElapsedMs() < 2050) ::Sleep(10);
    std::wstring value = L"untouched";
    Stopwatch watch;
    const CommandOutcome first = channel_->SendGetAdapterInfo(L"ADAPTER-0001", L"Name", value);
    EXPECT_EQ(first.result, CR_NO_RESPONSE);
    EXPECT_LT(watch.ElapsedMs(), 500) << "an answer that came at once ends the call at once";
    EXPECT_NE(std::wstring::npos, first.cause.find(L"perhaps the late answer to STATUS")) << first.cause;
    EXPECT_EQ(value, L"untouched");
    EXPECT_EQ(channel_->SendGetAdapterInfo(L"ADAPTER-0002", L"Name", value).result, RE_SUCCESS);
    EXPECT_EQ(value, L"next");
    EXPECT_EQ(0u, Owed());
}

// Shutdown's own exchanges are written at once, but their answers still come in line: an answer
// owed to an ordinary command that the close ended is that command's.
TEST_F(AnswerLineTest, TheClosingExchangesComeAfterTheAnswersOwedBeforeThem) {
    StartSession();
    server_->OnRequest({ServerAction::Sleep(300), Send(OkResponse(L"Value=late"))});  // GETADAPTERINFO
    server_->OnRequest({Send(ErrorResponse(L"CLIENTNOTCONNECTED"))});                    // DISCONNECT
    std::thread querier([&] {
        std::wstring value;
        EXPECT_EQ(channel_->SendGetAdapterInfo(L"ADAPTER-0001", L"Name", value).result, CR_NO_RESPONSE);
    });
    ASSERT_TRUE(server_->WaitForRequests(2, 2000));
    channel_->BeginClosing(channel_->SessionNumber());
    querier.join();
    const CommandOutcome disconnect = channel_->SendDisconnect(2000, kNoTraceSession, ExchangeRole::kClosing);
    EXPECT_EQ(disconnect.result, RE_CLIENT_NOT_CONNECTED) << disconnect.cause;
}

}  // namespace
