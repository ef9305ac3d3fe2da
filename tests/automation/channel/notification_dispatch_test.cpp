// Which notifications the session keeps for waiting commands, which it reports to its owner,
// and how a command waits for them.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "automation/automation_channel.h"
#include "automation/channel_bounds.h"
#include "tests/automation/channel/channel_test_support.h"
#include "tests/automation/channel/scripted_pipe_server.h"

namespace {

struct Report {
    NotificationKind kind;
    bool hasValue;
    std::wstring value;
    bool operator==(const Report& other) const {
        return kind == other.kind && hasValue == other.hasValue && value == other.value;
    }
};

struct EventSink {
    std::mutex mutex;
    std::vector<Report> reports;

    static void Receive(void* context, NotificationKind kind, const wchar_t* value) {
        auto* sink = static_cast<EventSink*>(context);
        std::lock_guard<std::mutex> lock(sink->mutex);
        sink->reports.push_back({kind, value != nullptr, value ? value : L""});
    }
};

// Until a stream of the channel's session is inside its wait, at most 5 s: then it has not
// ended, and what ends the wait comes while it waits. The count has no event of its own, so
// this looks every millisecond.
bool WaitForAWaiter(const AutomationChannel& channel) {
    for (int i = 0; i < 5000; ++i) {
        if (channel.WaitingForNotification() == 1) return true;
        ::Sleep(1);
    }
    return false;
}

// The next notification of `stream`, or an empty text when none came in time.
std::wstring Next(AutomationChannel::Stream& stream, int timeoutMs) {
    std::wstring text;
    return stream.Next(Deadline::After(timeoutMs), &text) == WaitResult::kArrived ? text : std::wstring();
}

std::vector<std::wstring> DrainNotifications(AutomationChannel::Stream& stream) {
    std::vector<std::wstring> texts;
    for (std::wstring text = Next(stream, 1); !text.empty(); text = Next(stream, 1)) texts.push_back(text);
    return texts;
}

const std::vector<std::wstring> kEveryKind = {
    L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=ADAPTER-0001",
    L"NOTIFY_KOVAADAPTERDISCOVERED",
    L"NOTIFY_KOVACONNECTED",
    L"notify_kovaconnectionfailed:AdapterId=ADAPTER-0001",
    L"NOTIFY_KOVADISCONNECTED",
    L"NOTIFY_KOVAAPPLICATIONSTARTED",
    L"NOTIFY_KOVAUNABLETOSTART",
    L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=Success",
    L"NOTIFY_SOMETHINGELSE",
};

const std::vector<std::wstring> kQueuedKinds = {
    L"NOTIFY_KOVACONNECTED",
    L"notify_kovaconnectionfailed:AdapterId=ADAPTER-0001",
    L"NOTIFY_KOVADISCONNECTED",
    L"NOTIFY_KOVAAPPLICATIONSTARTED",
    L"NOTIFY_KOVAUNABLETOSTART",
    L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=Success",
    L"NOTIFY_SOMETHINGELSE",
};

// The owner handles a reported notification before a command waiting in its rounds can take
// it: when the owner is called, the text is not in the stream yet; afterwards it is.
struct QueueProbe {
    AutomationChannel::Stream* stream = nullptr;
    std::vector<std::wstring> seenDuringReport;

    static void Receive(void* context, NotificationKind, const wchar_t*) {
        auto* probe = static_cast<QueueProbe*>(context);
        probe->seenDuringReport.push_back(Next(*probe->stream, 1));
    }
};

TEST(NotificationDispatch, ReportsBeforeQueueing) {
    QueueProbe probe;
    AutomationChannel channel(&QueueProbe::Receive, &probe, TestTimings());
    AutomationChannel::Stream stream = channel.Subscribe();
    probe.stream = &stream;
    for (const wchar_t* text : {L"NOTIFY_KOVADISCONNECTED", L"NOTIFY_KOVACONNECTED", L"NOTIFY_KOVACONNECTIONFAILED"}) {
        SCOPED_TRACE(text);
        probe.seenDuringReport.clear();
        channel.DispatchNotification(text);
        EXPECT_EQ(probe.seenDuringReport, std::vector<std::wstring>{L""});
        EXPECT_EQ(Next(stream, 100), text);
    }
}

TEST(NotificationDispatch, QueuesAndReportsEachKindAsItsRoleSays) {
    const std::wstring name = UniquePipeName(L"dispatch");
    ScriptedPipeServer server(name);
    EventSink sink;
    AutomationChannel channel(&EventSink::Receive, &sink, TestTimings());
    ASSERT_TRUE(channel.Pipe().Open(name, &AutomationChannel::OnPipeMessage, &channel, 200));
    AutomationChannel::Stream stream = channel.Subscribe();
    // Sent once the stream is there.
    Reaction all;
    for (const std::wstring& text : kEveryKind) all.push_back(ServerAction::Send(text));
    server.Push(all);
    // Seven notifications are kept; the last one queued arrives after every report.
    std::vector<std::wstring> queued;
    for (size_t i = 0; i < kQueuedKinds.size(); ++i) queued.push_back(Next(stream, 2000));
    EXPECT_EQ(queued, kQueuedKinds);
    EXPECT_TRUE(DrainNotifications(stream).empty());

    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.reports, (std::vector<Report>{{NK_ADAPTER_DISCOVERED, true, L"ADAPTER-0001"},
                                                 {NK_ADAPTER_DISCOVERED, true, L""},
                                                 {NK_CONNECTED, false, L""},
                                                 {NK_CONNECTION_FAILED, true, L"ADAPTER-0001"},
                                                 {NK_DISCONNECTED, false, L""}}));
}

// A connection's notifications name its adapter: a command about one adapter never takes those
// that name another, and the owner hears which adapter each one names.
TEST(NotificationDispatch, ACommandSeesOnlyTheNotificationsOfItsOwnAdapter) {
    EventSink sink;
    AutomationChannel channel(&EventSink::Receive, &sink, TestTimings());
    PipeSession::Stream mine(channel.Pipe().CurrentSession(), nullptr, ExchangeRole::kOrdinary, L"ADAPTER-0001");
    AutomationChannel::Stream any = channel.Subscribe();
    const std::vector<std::wstring> texts = {
        L"NOTIFY_KOVADISCONNECTED:AdapterId=ADAPTER-0002", L"NOTIFY_KOVACONNECTED:AdapterId=ADAPTER-0001",
        L"NOTIFY_KOVADISCONNECTED", L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=Success"};
    for (const std::wstring& text : texts) channel.DispatchNotification(text);
    EXPECT_EQ(DrainNotifications(mine), (std::vector<std::wstring>{texts[1], texts[2], texts[3]}));
    EXPECT_EQ(DrainNotifications(any), texts);
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.reports, (std::vector<Report>{{NK_DISCONNECTED, true, L"ADAPTER-0002"},
                                                 {NK_CONNECTED, true, L"ADAPTER-0001"},
                                                 {NK_DISCONNECTED, false, L""}}));
}

// The confirmation that a DISCONNECT whose caller gave up was still owed is that DISCONNECT's:
// it reaches neither the owner nor a command. Once another connection is confirmed, nothing of
// the earlier one is owed any more.
TEST(NotificationDispatch, ADisconnectionOwedToAnAbandonedDisconnectIsItsOwn) {
    EventSink sink;
    AutomationChannel channel(&EventSink::Receive, &sink, TestTimings());
    const std::shared_ptr<PipeSession> session = channel.Pipe().CurrentSession();
    AutomationChannel::Stream stream = channel.Subscribe();
    const std::wstring other = L"NOTIFY_KOVADISCONNECTED:AdapterId=ADAPTER-0002";
    const std::wstring owed = L"NOTIFY_KOVADISCONNECTED:AdapterId=ADAPTER-0001";
    const std::wstring connected = L"NOTIFY_KOVACONNECTED:AdapterId=ADAPTER-0001";
    session->OweDisconnection(L"ADAPTER-0001");
    channel.DispatchNotification(other);   // another adapter's: not the owed one
    channel.DispatchNotification(owed);    // the owed one: consumed
    channel.DispatchNotification(owed);    // owed once only
    session->OweDisconnection(L"ADAPTER-0001");
    channel.DispatchNotification(connected);
    channel.DispatchNotification(owed);    // after a confirmation: a disconnection of its own
    EXPECT_EQ(DrainNotifications(stream), (std::vector<std::wstring>{other, owed, connected, owed}));
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.reports.size(), 4u);
}

TEST(NotificationDispatch, WithoutAnOwnerDiscoveriesAreDroppedAndTheRestStillQueued) {
    AutomationChannel channel(nullptr, nullptr, TestTimings());
    AutomationChannel::Stream stream = channel.Subscribe();
    for (const std::wstring& text : kEveryKind) channel.DispatchNotification(text);
    EXPECT_EQ(DrainNotifications(stream), kQueuedKinds);
}

// Two commands wait at once: each sees every notification in arrival order, except one that
// decides the other, which does not use up its round.
TEST(NotificationDispatch, ANotificationThatDecidesOneStreamIsKeptFromTheOther) {
    AutomationChannel channel(nullptr, nullptr, TestTimings());
    auto decidesScan = [](const AutomationMessage& message, CommandResult* result) {
        *result = RE_SUCCESS;
        return message.GetNotification() == NK_SCAN_COMPLETE;
    };
    auto decidesConnect = [](const AutomationMessage& message, CommandResult* result) {
        *result = RE_SUCCESS;
        return message.GetNotification() == NK_CONNECTED;
    };
    AutomationChannel::Stream scan = channel.Subscribe(decidesScan);
    AutomationChannel::Stream connect = channel.Subscribe(decidesConnect);
    AutomationChannel::Stream other = channel.Subscribe();
    for (const wchar_t* text : {L"NOTIFY_KOVACONNECTED", L"NOTIFY_KOVAUNABLETOSTART", L"NOTIFY_KOVASCANCOMPLETE"}) {
        channel.DispatchNotification(text);
    }
    EXPECT_EQ(DrainNotifications(scan), (std::vector<std::wstring>{L"NOTIFY_KOVAUNABLETOSTART", L"NOTIFY_KOVASCANCOMPLETE"}));
    EXPECT_EQ(DrainNotifications(connect), (std::vector<std::wstring>{L"NOTIFY_KOVACONNECTED", L"NOTIFY_KOVAUNABLETOSTART"}));
    EXPECT_EQ(DrainNotifications(other), std::vector<std::wstring>{L"NOTIFY_KOVAUNABLETOSTART"});
}

// A flood is cut off at the bound; what came first is kept.
TEST(NotificationDispatch, AStreamHoldsAtMostTheBound) {
    AutomationChannel channel(nullptr, nullptr, TestTimings());
    AutomationChannel::Stream stream = channel.Subscribe();
    for (size_t i = 0; i < kMaxApplicationItems + 10; ++i) {
        channel.DispatchNotification(L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=" + std::to_wstring(i));
    }
    std::vector<std::wstring> kept = DrainNotifications(stream);
    ASSERT_EQ(kept.size(), kMaxApplicationItems);
    EXPECT_EQ(kept.back(), L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=" + std::to_wstring(kMaxApplicationItems - 1));
}

// A stream of a session that ends wakes at once, and never sees the next session's notifications.
TEST(NotificationDispatch, AStreamEndsWithItsSession) {
    const std::wstring name = UniquePipeName(L"ending");
    ScriptedPipeServer server(name);
    AutomationChannel channel(nullptr, nullptr, TestTimings());
    ASSERT_TRUE(channel.Pipe().Open(name, &AutomationChannel::OnPipeMessage, &channel, 200));
    AutomationChannel::Stream stream = channel.Subscribe();
    Signal woke;
    std::thread waiter([&] {
        std::wstring text;
        EXPECT_EQ(stream.Next(Deadline::After(10000), &text), WaitResult::kEnded);
        woke.Set();
    });
    EXPECT_TRUE(WaitForAWaiter(channel)) << "the wait ended while the session lasted";
    channel.Pipe().Close();
    EXPECT_TRUE(woke.Wait()) << "the end of the session did not wake the wait";
    waiter.join();
    std::wstring text;
    channel.DispatchNotification(L"NOTIFY_KOVACONNECTED");
    EXPECT_EQ(stream.Next(Deadline::After(0), &text), WaitResult::kEnded);
}

TEST(NotificationDispatch, AWaitWithANegativeTimeOutLastsUntilANotificationComes) {
    AutomationChannel channel(nullptr, nullptr, TestTimings());
    AutomationChannel::Stream stream = channel.Subscribe();
    Signal woke;
    std::thread waiter([&] {
        EXPECT_EQ(Next(stream, -1), L"NOTIFY_KOVASCANCOMPLETE");
        woke.Set();
    });
    EXPECT_TRUE(WaitForAWaiter(channel)) << "the wait ended without a notification";
    channel.DispatchNotification(L"NOTIFY_KOVASCANCOMPLETE");
    EXPECT_TRUE(woke.Wait()) << "the notification did not wake the wait";
    waiter.join();
}

TEST(NotificationDispatch, AWaitEndsEmptyAtItsTimeOut) {
    AutomationChannel channel(nullptr, nullptr, TestTimings());
    AutomationChannel::Stream stream = channel.Subscribe();
    Stopwatch watch;
    EXPECT_EQ(Next(stream, 100), L"");
    EXPECT_GE(watch.ElapsedMs(), 90);
    EXPECT_EQ(Next(stream, 0), L"");
}

TEST(NotificationDispatch, SessionIdIsTheProcessIdInDecimal) {
    AutomationChannel channel(nullptr, nullptr);
    EXPECT_EQ(channel.ClientProcessId(), std::to_wstring(::GetCurrentProcessId()));
    EXPECT_FALSE(channel.IsStarted());
}

}  // namespace
