// The transport against a real message-type pipe served on a thread of the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "automation/pipe_client.h"
#include "base/unique_resource.h"
#include "tests/automation/channel/channel_test_support.h"
#include "tests/automation/channel/scripted_pipe_server.h"
#include "tests/support/process_start.h"

namespace {

// No scripted message uses these texts, so one string comparison tells a response from a wait that
// ended otherwise.
const wchar_t kTimedOut[] = L"<timed out>";
const wchar_t kDisconnected[] = L"<session ended>";
const wchar_t kOversized[] = L"<oversized response>";

// A response wait as one text: the response itself, or what came instead.
std::wstring Answer(const ResponseWait& wait) {
    switch (wait.status) {
    case ResponseStatus::kResponse: return wait.text;
    case ResponseStatus::kTimedOut: return kTimedOut;
    case ResponseStatus::kEnded: return kDisconnected;
    case ResponseStatus::kOversized: return kOversized;
    // Leads to an empty text, which here means that the client had no pipe to wait on.
    case ResponseStatus::kNoPipe: break;
    }
    return std::wstring();
}

// Collects what the reader hands to the message callback.
struct NotificationSink {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::wstring> texts;

    static void Receive(void* context, const std::wstring& text) {
        auto* sink = static_cast<NotificationSink*>(context);
        std::lock_guard<std::mutex> lock(sink->mutex);
        sink->texts.push_back(text);
        sink->arrived.notify_all();
    }
    std::vector<std::wstring> Texts() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    // Waits until `text` has arrived. The reader hands over messages in the order they came,
    // so everything the server sent before it has been read by then.
    bool WaitFor(const std::wstring& text, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return std::find(texts.begin(), texts.end(), text) != texts.end(); });
    }
};

// A notification sent after other messages: once it has arrived, so have they.
const wchar_t kMarker[] = L"NOTIFY_MARKER";

// Waits until the client's session has ended (its pipe is closed by then).
bool WaitForSessionEnd(const PipeClient& client, DWORD timeoutMs = 5000) {
    return ::WaitForSingleObject(client.CurrentSession()->EndedEvent(), timeoutMs) == WAIT_OBJECT_0;
}


// The member order matters: name_ is set before the server is built from it, and client_ comes
// last so that it is destroyed first, while the sink its reader writes to still exists. The pipe
// exists before a test body runs, so a test scripts the server first and then calls Open().
class PipeClientTest : public ::testing::Test {
protected:
    PipeClientTest() : name_(UniquePipeName(L"client")), server_(std::make_unique<ScriptedPipeServer>(name_)) {}

    bool Open() { return client_.Open(name_, &NotificationSink::Receive, &sink_, 200); }

    std::wstring name_;
    std::unique_ptr<ScriptedPipeServer> server_;
    NotificationSink sink_;
    PipeClient client_{TestTimings()};
};

// Every message that is no notification answers the oldest written request still owed one.
TEST_F(PipeClientTest, SortsMessagesByTheNotifyPrefixAndKeepsTheirBoundaries) {
    // All four requests are out before anything comes back.
    server_->OnRequest({});
    server_->OnRequest({});
    server_->OnRequest({});
    server_->OnRequest({ServerAction::Send(L"first"), ServerAction::Send(L"notify_kovascancomplete"),
                        ServerAction::Send(L"NOTIFY"), ServerAction::Send(L"NoTiFy_anything:x=1"),
                        ServerAction::Send(L"RESPONSE:a=b"), ServerAction::Send(L"NOTIFYKOVA")});
    ASSERT_TRUE(Open());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(client_.Write(L"STATUS:"));
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"first");
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"NOTIFY");
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"RESPONSE:a=b");
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"NOTIFYKOVA");
    EXPECT_EQ(Answer(client_.WaitForResponse(100)), kTimedOut);
    EXPECT_EQ(sink_.Texts(), (std::vector<std::wstring>{L"notify_kovascancomplete", L"NoTiFy_anything:x=1"}));
}

// A message that answers nothing that was asked is dropped.
TEST_F(PipeClientTest, AnAnswerThatNoRequestIsOwedIsDropped) {
    server_->OnConnect({ServerAction::Send(L"RESPONSE:unasked"), ServerAction::Send(kMarker)});
    server_->OnRequest({ServerAction::Send(L"RESPONSE:asked")});
    ASSERT_TRUE(Open());
    ASSERT_TRUE(sink_.WaitFor(kMarker));
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"RESPONSE:asked");
}

TEST_F(PipeClientTest, KeepsAtMost511CharactersOfAMessage) {
    const std::wstring full511(511, L'a');
    const std::wstring full512 = std::wstring(511, L'b') + L'!';
    server_->OnRequest({});
    server_->OnRequest({ServerAction::Send(full511), ServerAction::Send(full512)});
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), full511);
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), std::wstring(511, L'b'));
}

TEST_F(PipeClientTest, DropsAMessageTooLongForTheBufferWhole) {
    // 600 characters are 1200 bytes: more than one read of the buffer takes.
    server_->OnRequest({});
    server_->OnRequest({ServerAction::Send(std::wstring(600, L'x')), ServerAction::Send(L"RESPONSE:next"),
                        ServerAction::Send(L"NOTIFY_" + std::wstring(1000, L'n')), ServerAction::Send(L"after")});
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"RESPONSE:next");
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"after");
    EXPECT_EQ(Answer(client_.WaitForResponse(100)), kTimedOut);
    EXPECT_TRUE(sink_.Texts().empty());
    EXPECT_TRUE(client_.IsOpen());
}

// A RESPONSE too long to read fails its wait at once; its tail is never taken for a message.
TEST_F(PipeClientTest, AnOversizedResponseEndsItsWaitAtOnce) {
    server_->OnRequest({ServerAction::Send(L"RESPONSE:KovaResponseMajor=SUCCESS," + std::wstring(1200, L'v'))});
    server_->OnRequest({ServerAction::Send(L"RESPONSE:next")});
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    Stopwatch watch;
    EXPECT_EQ(Answer(client_.WaitForResponse(5000)), kOversized);
    EXPECT_LT(watch.ElapsedMs(), 2000);
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"RESPONSE:next");
    EXPECT_EQ(Answer(client_.WaitForResponse(100)), kTimedOut);
}

TEST_F(PipeClientTest, AnEmptyMessageEndsTheSessionAsABrokenPipeDoes) {
    // Sent while the wait runs, as a rule; a session that ends before the wait begins ends it at
    // once all the same.
    server_->OnRequest({ServerAction::Sleep(300), ServerAction::SendBytes({})});
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    Stopwatch watch;
    EXPECT_EQ(Answer(client_.WaitForResponse(5000)), kDisconnected);
    EXPECT_LT(watch.ElapsedMs(), 2000);
    EXPECT_FALSE(client_.IsOpen());
    EXPECT_TRUE(server_->WaitForClientGone(2000)) << "the client's handle stays open";
}

TEST_F(PipeClientTest, DisconnectionDuringAWaitEndsItAndLeavesNoWaitBehind) {
    // Closed while the wait runs, as a rule; a session that ends before the wait begins ends it
    // at once all the same.
    server_->OnRequest({ServerAction::Sleep(300), ServerAction::Close()});
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    Stopwatch watch;
    EXPECT_EQ(Answer(client_.WaitForResponse(5000)), kDisconnected);
    EXPECT_LT(watch.ElapsedMs(), 2000);
    EXPECT_FALSE(client_.IsOpen());
    EXPECT_FALSE(client_.Write(L"STATUS:"));
    watch = Stopwatch();
    EXPECT_EQ(Answer(client_.WaitForResponse(5000)), kDisconnected) << "an ended session's waits end at once";
    EXPECT_LT(watch.ElapsedMs(), 1000);

    // A new session on the same channel writes at once: no wait of the old one is pending.
    name_ = UniquePipeName(L"again");
    server_ = std::make_unique<ScriptedPipeServer>(name_);
    server_->OnRequest({ServerAction::Send(L"RESPONSE:again")});
    ASSERT_TRUE(Open());
    watch = Stopwatch();
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    EXPECT_LT(watch.ElapsedMs(), 1000);
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"RESPONSE:again");
}

TEST_F(PipeClientTest, APipeThatCanNoLongerBeReadEndsTheSession) {
    // Disconnect cuts the client off while the server keeps its handle, so the client learns of it
    // from failing reads.
    server_->OnRequest({ServerAction::Sleep(100), ServerAction::Disconnect()});
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    // The reader gives up within a few failed reads: the wait ends as disconnected, or finds no
    // pipe at all when the session ended before it began; it never runs to its time-out.
    const std::wstring answer = Answer(client_.WaitForResponse(3000));
    EXPECT_TRUE(answer == kDisconnected || answer.empty()) << answer;
    EXPECT_FALSE(client_.IsOpen());
}

// The answer to a request whose wait gave up is that request's, whenever it comes: before the
// next request is written, or while the next one waits.
TEST_F(PipeClientTest, ALateAnswerIsTheLateRequestsAndNeverTheNextOnes) {
    for (bool beforeTheNextWrite : {true, false}) {
        SCOPED_TRACE(beforeTheNextWrite ? "before the next write" : "while the next one waits");
        name_ = UniquePipeName(L"late");
        server_ = std::make_unique<ScriptedPipeServer>(name_);
        server_->OnRequest({});  // answered only after the wait gave up
        server_->OnRequest({});
        ASSERT_TRUE(Open());
        ASSERT_TRUE(client_.Write(L"STATUS:"));
        EXPECT_EQ(Answer(client_.WaitForResponse(60)), kTimedOut);
        if (beforeTheNextWrite) {
            server_->Push({ServerAction::Send(L"RESPONSE:late"), ServerAction::Send(kMarker)});
            ASSERT_TRUE(sink_.WaitFor(kMarker));
            ASSERT_TRUE(client_.Write(L"STATUS:"));
            server_->Push({ServerAction::Send(L"RESPONSE:current")});
        } else {
            ASSERT_TRUE(client_.Write(L"STATUS:"));
            ASSERT_TRUE(server_->WaitForRequests(2, 2000));
            server_->Push({ServerAction::Send(L"RESPONSE:late"), ServerAction::Send(L"RESPONSE:current")});
        }
        EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"RESPONSE:current");
        EXPECT_EQ(0u, client_.CurrentSession()->OwedAnswers());
        client_.Close();
    }
}

TEST_F(PipeClientTest, AResponseSeenInTheLastRoundIsReturnedNotTimedOut) {
    server_->OnRequest({ServerAction::Send(L"RESPONSE:ready"), ServerAction::Send(kMarker)});
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    ASSERT_TRUE(sink_.WaitFor(kMarker));  // answered before the wait begins
    EXPECT_EQ(Answer(client_.WaitForResponse(1)), L"RESPONSE:ready");
}

// Two requests out at once: the answers go to them in the order of the requests.
TEST_F(PipeClientTest, TwoRequestsOutAtOnceGetTheirAnswersInOrder) {
    server_->OnRequest({ServerAction::Sleep(200), ServerAction::Send(L"RESPONSE:one")});
    server_->OnRequest({ServerAction::Send(L"RESPONSE:two")});
    ASSERT_TRUE(Open());
    ASSERT_TRUE(client_.Write(L"ONE:"));
    ASSERT_TRUE(client_.Write(L"TWO:"));
    EXPECT_EQ(Answer(client_.WaitForResponse(5000)), L"RESPONSE:one");
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"RESPONSE:two");
}

TEST_F(PipeClientTest, OpenRefusesAnEmptyNameAndASecondPipe) {
    EXPECT_FALSE(client_.Open(L"", &NotificationSink::Receive, &sink_, 200));
    server_->OnRequest({ServerAction::Send(L"RESPONSE:still")});
    ASSERT_TRUE(Open());
    const std::wstring otherName = UniquePipeName(L"other");
    // This server does exist, so a missing pipe cannot be the reason for the refusal. The exchange
    // at the end shows that the refused calls left the first session working.
    ScriptedPipeServer other(otherName);
    EXPECT_FALSE(client_.Open(otherName, &NotificationSink::Receive, &sink_, 200));
    EXPECT_FALSE(Open());
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"RESPONSE:still");
}

TEST_F(PipeClientTest, OpenGivesUpAfterSixAttemptsEachFollowedByTheRetrySleep) {
    PipeClient client(TestTimings());
    Stopwatch watch;
    EXPECT_FALSE(client.Open(UniquePipeName(L"absent"), &NotificationSink::Receive, &sink_, 200));
    // The sleep follows the sixth attempt too, so six are counted, not five. With a sleep of 50
    // ms, for example, 300 ms are expected and 280 to just under 1300 accepted.
    const int sleeps = 6 * static_cast<int>(TestTimings().pipeRetrySleepMs);
    EXPECT_GE(watch.ElapsedMs(), sleeps - 20);
    EXPECT_LT(watch.ElapsedMs(), sleeps + 1000);
    EXPECT_FALSE(client.IsOpen());
}

TEST_F(PipeClientTest, WaitForResponseWithoutAPipeReturnsAtOnce) {
    Stopwatch watch;
    // Open was never called, so this is the kNoPipe case of Answer and must not use up the 5000
    // ms.
    EXPECT_EQ(Answer(client_.WaitForResponse(5000)), L"");
    EXPECT_FALSE(client_.Write(L"STATUS:"));
    EXPECT_LT(watch.ElapsedMs(), 1000);
}

std::wstring OwnProgramPath() {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::wstring(self, length);
}

// A process of this test's program that never ran, ended with `exitCode`.
UniqueHandle EndedProcess(DWORD exitCode, DWORD* processId) {
    std::wstring commandLine = L"\"" + OwnProgramPath() + L"\" --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!StartProcess(commandLine, FALSE, CREATE_SUSPENDED, startup, created)) return UniqueHandle();
    ::CloseHandle(created.hThread);
    ::TerminateProcess(created.hProcess, exitCode);
    ::WaitForSingleObject(created.hProcess, 10000);
    *processId = created.dwProcessId;
    return UniqueHandle(created.hProcess);
}

// The server of the test's pipe is this process, running this program: only that process and
// that file pass; the refusal names the process and the program that serve.
TEST_F(PipeClientTest, OpenAcceptsOnlyThePipeOfTheExpectedProcess) {
    std::wstring upperCase = OwnProgramPath();
    for (wchar_t& ch : upperCase) ch = static_cast<wchar_t>(::towupper(ch));
    const DWORD self = ::GetCurrentProcessId();
    struct Case {
        const char* what;
        std::wstring path;
        DWORD processId;
        bool accepted;
        const wchar_t* named;  // a part of the cause of a refusal
    } cases[] = {
        {"this process, its program in another letter case", upperCase, self, true, L""},
        {"another process running the same program", OwnProgramPath(), self + 4, false,
         L"not by the application started (process "},
        {"this process, but another program expected", L"C:\\Program Files\\Kova\\KovaApp.exe", self, false,
         L"which does not run the application \"C:\\Program Files\\Kova\\KovaApp.exe\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPipeServer server(name_ + L"-" + std::to_wstring(&c - cases));
        PipeClient client(TestTimings());
        ExpectedServer expected;
        expected.executablePath = c.path;
        expected.processId = c.processId;
        client.SetExpectedServer(expected);
        std::wstring cause;
        EXPECT_EQ(c.accepted, client.Open(name_ + L"-" + std::to_wstring(&c - cases), &NotificationSink::Receive,
                                          &sink_, 200, &cause));
        EXPECT_EQ(c.accepted, client.IsOpen());
        if (c.accepted) continue;
        EXPECT_TRUE(server.WaitForClientGone(2000));
        const std::wstring found = L"is served by process " + std::to_wstring(self) + L" (\"" + OwnProgramPath() + L"\")";
        EXPECT_NE(std::wstring::npos, cause.find(found)) << std::string(cause.begin(), cause.end());
        EXPECT_NE(std::wstring::npos, cause.find(c.named)) << std::string(cause.begin(), cause.end());
    }
}

// A pipe whose one instance serves another client is not waited for: it is given up after the
// pipe wait, or at once when the process that should serve it has ended; a process that ends
// before its pipe exists ends the wait too, with its exit code.
TEST_F(PipeClientTest, OpenGivesUpATakenPipeAndAnEndedServerAtOnce) {
    ASSERT_TRUE(Open());  // the test's client takes the server's one instance
    ChannelTimings timings = TestTimings();
    timings.pipeRetrySleepMs = 2000;  // the patience for a pipe that does not exist: 12 s
    {
        PipeClient second(timings);
        std::wstring cause;
        Stopwatch watch;
        EXPECT_FALSE(second.Open(name_, &NotificationSink::Receive, &sink_, 300, &cause));
        EXPECT_GE(watch.ElapsedMs(), 280);
        EXPECT_LT(watch.ElapsedMs(), 3000);
        EXPECT_EQ(0u, cause.find(kAnotherClientCause)) << std::string(cause.begin(), cause.end());
    }
    DWORD endedId = 0;
    UniqueHandle ended = EndedProcess(7, &endedId);
    ASSERT_TRUE(ended.IsValid());
    ExpectedServer expected;
    expected.executablePath = OwnProgramPath();
    expected.processId = endedId;
    expected.process = ended.Get();
    {
        PipeClient second(timings);
        second.SetExpectedServer(expected);
        std::wstring cause;
        Stopwatch watch;
        EXPECT_FALSE(second.Open(name_, &NotificationSink::Receive, &sink_, 10000, &cause));
        EXPECT_LT(watch.ElapsedMs(), 1000);
        EXPECT_EQ(0u, cause.find(kAnotherClientCause)) << std::string(cause.begin(), cause.end());
        EXPECT_NE(std::wstring::npos, cause.find(L"is taken by another client, and the application started (process " +
                                         std::to_wstring(endedId) + L") ended with exit code 7"))
            << std::string(cause.begin(), cause.end());
    }
    {
        PipeClient second(timings);
        second.SetExpectedServer(expected);
        std::wstring cause;
        Stopwatch watch;
        EXPECT_FALSE(second.Open(UniquePipeName(L"never"), &NotificationSink::Receive, &sink_, 10000, &cause));
        EXPECT_LT(watch.ElapsedMs(), 1000);
        EXPECT_NE(std::wstring::npos,
                  cause.find(L"(process " + std::to_wstring(endedId) + L") ended with exit code 7, and nothing serves"))
            << std::string(cause.begin(), cause.end());
    }
    // The first client's session is untouched.
    server_->OnRequest({ServerAction::Send(L"RESPONSE:still")});
    ASSERT_TRUE(client_.Write(L"STATUS:"));
    EXPECT_EQ(Answer(client_.WaitForResponse(1000)), L"RESPONSE:still");
}

HANDLE FailingThreadStart(LPTHREAD_START_ROUTINE, void*) { return nullptr; }

// The pipe is already connected when the reader is to start, so a failed start has to undo the
// connection; the server sees the client leave.
TEST_F(PipeClientTest, AReaderThatCannotStartMakesOpenFailAndClosesThePipe) {
    client_.SetThreadStarter(&FailingThreadStart);
    EXPECT_FALSE(Open());
    EXPECT_FALSE(client_.IsOpen());
    EXPECT_TRUE(server_->WaitForClientGone(2000));
}

// The reader runs the callback; destroying the client meanwhile must wait for it to return.
TEST_F(PipeClientTest, DestructionWaitsForTheReaderToLeave) {
    // The callback holds the reader until the test lets it go: destruction must not return
    // before that.
    struct HeldSink {
        Signal entered;
        Signal release;
        std::atomic<bool> left{false};
        static void Receive(void* context, const std::wstring&) {
            auto* sink = static_cast<HeldSink*>(context);
            sink->entered.Set();
            sink->release.Wait(INFINITE);
            sink->left = true;
        }
    } held;
    server_->OnConnect({ServerAction::Send(L"NOTIFY_KOVASCANCOMPLETE")});
    auto client = std::make_unique<PipeClient>(TestTimings());
    ASSERT_TRUE(client->Open(name_, &HeldSink::Receive, &held, 200));
    ASSERT_TRUE(held.entered.Wait());
    Signal destroyed;
    std::thread destroyer([&] {
        client.reset();
        EXPECT_TRUE(held.left) << "destroyed while the reader was in its callback";
        destroyed.Set();
    });
    EXPECT_FALSE(destroyed.Wait(200)) << "destruction did not wait for the reader";
    held.release.Set();
    destroyer.join();
}

// A callback that closes the channel must not make the reader wait for itself.
TEST_F(PipeClientTest, CloseFromTheReadersCallbackEndsTheSessionWithoutWaitingForItself) {
    struct ClosingSink {
        PipeClient* client = nullptr;
        Signal closed;
        static void Receive(void* context, const std::wstring&) {
            auto* sink = static_cast<ClosingSink*>(context);
            sink->client->Close();
            sink->closed.Set();
        }
    } closing;
    server_->OnConnect({ServerAction::Send(L"NOTIFY_KOVADISCONNECTED")});
    auto client = std::make_unique<PipeClient>(TestTimings());
    closing.client = client.get();
    ASSERT_TRUE(client->Open(name_, &ClosingSink::Receive, &closing, 200));
    ASSERT_TRUE(closing.closed.Wait());
    EXPECT_FALSE(client->IsOpen());
    EXPECT_TRUE(server_->WaitForClientGone(2000));
    client.reset();
}

// Close and the reader's own end of the session race for the same handles. Whichever wins, the
// pipe is closed (the server sees the client go) and nothing is closed twice: handles that the
// process opens meanwhile, which take the freed values, stay valid.
TEST(PipeClientHandles, AreClosedOnceWhicheverSideEndsTheSession) {
    std::vector<UniqueHandle> bystanders;
    for (int round = 0; round < 10; ++round) {
        for (int variant = 0; variant < 3; ++variant) {
            const std::wstring name = UniquePipeName(L"race");
            ScriptedPipeServer server(name);
            {
                PipeClient client(TestTimings());
                NotificationSink sink;
                ASSERT_TRUE(client.Open(name, &NotificationSink::Receive, &sink, 200));
                if (variant == 1) {
                    server.Push({ServerAction::Close()});
                    ASSERT_TRUE(WaitForSessionEnd(client));
                    ASSERT_FALSE(client.IsOpen());
                } else if (variant == 2) {
                    server.Push({ServerAction::Close()});
                }
                client.Close();
                EXPECT_FALSE(client.IsOpen());
                bystanders.emplace_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            }
            if (variant == 0) {
                EXPECT_TRUE(server.WaitForClientGone(2000));
            }
            bystanders.emplace_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        }
    }
    for (const UniqueHandle& handle : bystanders) {
        EXPECT_EQ(::WaitForSingleObject(handle.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
}

}  // namespace

namespace {

// A server end that never reads and has room for almost nothing: writes to it stay pending.
class SilentServer {
public:
    // The inbound buffer, which the client's writes go to, is given as 1 byte, and nothing here
    // reads. The connect is started but not waited for.
    explicit SilentServer(const std::wstring& name)
        : pipe_(::CreateNamedPipeW((L"\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 1, 0, nullptr)),
          event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        overlapped_.hEvent = event_.Get();
        ::ConnectNamedPipe(pipe_.Get(), &overlapped_);
    }
    ~SilentServer() { ::CancelIoEx(pipe_.Get(), nullptr); }

private:
    UniqueHandle pipe_;
    UniqueHandle event_;
    // The system uses this while the connect is pending, so it cannot be a local of the
    // constructor.
    OVERLAPPED overlapped_{};
};

TEST(PipeClientWrites, AWriteThatCannotCompleteIsCancelledAtItsTimeOutOrAtClose) {
    const std::wstring name = UniquePipeName(L"silent");
    SilentServer server(name);
    PipeClient client(TestTimings());
    NotificationSink sink;
    ASSERT_TRUE(client.Open(name, &NotificationSink::Receive, &sink, 200));
    const std::wstring request = L"STATUS:" + std::wstring(400, L's');
    // The pipe's own buffer may take a little first; then the writes pend.
    bool pended = false;
    for (int i = 0; i < 50 && !pended; ++i) {
        Stopwatch watch;
        const bool written = client.Write(request, 300);
        pended = !written;
        if (pended) {
            EXPECT_GE(watch.ElapsedMs(), 250);
            EXPECT_LT(watch.ElapsedMs(), 3000);
        }
    }
    ASSERT_TRUE(pended) << "no write ever stayed pending";

    // A write without a time-out of its own ends when the session does, and not before.
    std::atomic<bool> closing{false};
    Signal written;
    std::thread writer([&] {
        EXPECT_FALSE(client.Write(request));
        EXPECT_TRUE(closing.load()) << "the write ended before the session";
        written.Set();
    });
    EXPECT_FALSE(written.Wait(200)) << "the write did not stay pending";
    closing = true;
    client.Close();
    EXPECT_TRUE(written.Wait()) << "Close did not end the write";
    writer.join();
}

}  // namespace

namespace {

// The owner hears of the application's end of a session, once, and never of its own Close.
TEST(PipeClientSessions, TheOwnerHearsOfTheApplicationsEndOnly) {
    struct Ends {
        std::atomic<int> count{0};
        std::atomic<TraceSession> last{kNoTraceSession};
        Signal heard;
        static void Receive(void* context, TraceSession session, const wchar_t*) {
            auto* ends = static_cast<Ends*>(context);
            ends->last = session;
            ++ends->count;
            ends->heard.Set();
        }
    } ends;
    NotificationSink sink;
    PipeClient client(TestTimings());
    client.SetSessionEndCallback(&Ends::Receive, &ends);

    const std::wstring first = UniquePipeName(L"ends");
    ScriptedPipeServer broken(first);
    ASSERT_TRUE(client.Open(first, &NotificationSink::Receive, &sink, 200));
    const TraceSession number = client.SessionNumber();
    EXPECT_NE(kNoTraceSession, number);
    broken.Push({ServerAction::Close()});
    ASSERT_TRUE(ends.heard.Wait());
    EXPECT_EQ(1, ends.count.load());
    EXPECT_EQ(number, ends.last.load());
    EXPECT_EQ(kNoTraceSession, client.SessionNumber());

    const std::wstring second = UniquePipeName(L"ends");
    ScriptedPipeServer closed(second);
    ASSERT_TRUE(client.Open(second, &NotificationSink::Receive, &sink, 200));
    EXPECT_GT(client.SessionNumber(), number) << "each open is a session of its own";
    client.Close();  // waits for the reader to leave: a callback it were to run comes before
    EXPECT_EQ(1, ends.count.load());
}

}  // namespace
