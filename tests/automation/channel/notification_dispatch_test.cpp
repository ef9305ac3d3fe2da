// Which notifications the session keeps for waiting commands, which it reports to its owner,
// and how a command waits for them.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "automation/automation_channel.h"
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

std::vector<std::wstring> DrainNotifications(AutomationChannel& channel) {
    std::vector<std::wstring> texts;
    for (std::wstring text = channel.WaitForNotification(1); !text.empty(); text = channel.WaitForNotification(1)) {
        texts.push_back(text);
    }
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
// it: when the owner is called, the text is not in the queue yet; afterwards it is.
struct QueueProbe {
    AutomationChannel* channel = nullptr;
    std::vector<std::wstring> seenDuringReport;

    static void Receive(void* context, NotificationKind, const wchar_t*) {
        auto* probe = static_cast<QueueProbe*>(context);
        probe->seenDuringReport.push_back(probe->channel->WaitForNotification(1));
    }
};

TEST(NotificationDispatch, ReportsBeforeQueueing) {
    QueueProbe probe;
    AutomationChannel channel(&QueueProbe::Receive, &probe, TestTimings());
    probe.channel = &channel;
    for (const wchar_t* text : {L"NOTIFY_KOVADISCONNECTED", L"NOTIFY_KOVACONNECTED", L"NOTIFY_KOVACONNECTIONFAILED"}) {
        SCOPED_TRACE(text);
        probe.seenDuringReport.clear();
        channel.DispatchNotification(text);
        EXPECT_EQ(probe.seenDuringReport, std::vector<std::wstring>{L""});
        EXPECT_EQ(channel.WaitForNotification(100), text);
    }
}

TEST(NotificationDispatch, QueuesAndReportsEachKindAsItsRoleSays) {
    const std::wstring name = UniquePipeName(L"dispatch");
    ScriptedPipeServer server(name);
    Reaction all;
    for (const std::wstring& text : kEveryKind) all.push_back(ServerAction::Send(text));
    server.OnConnect(all);

    EventSink sink;
    AutomationChannel channel(&EventSink::Receive, &sink, TestTimings());
    ASSERT_TRUE(channel.Open(name, &AutomationChannel::OnPipeMessage, &channel, 200));
    // Seven notifications are kept; the last one queued arrives after every report.
    std::vector<std::wstring> queued;
    for (size_t i = 0; i < kQueuedKinds.size(); ++i) queued.push_back(channel.WaitForNotification(2000));
    EXPECT_EQ(queued, kQueuedKinds);
    EXPECT_TRUE(DrainNotifications(channel).empty());

    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.reports, (std::vector<Report>{{NK_ADAPTER_DISCOVERED, true, L"ADAPTER-0001"},
                                                 {NK_ADAPTER_DISCOVERED, true, L""},
                                                 {NK_CONNECTED, false, L""},
                                                 {NK_CONNECTION_FAILED, false, L""},
                                                 {NK_DISCONNECTED, false, L""}}));
}

TEST(NotificationDispatch, WithoutAnOwnerDiscoveriesAreDroppedAndTheRestStillQueued) {
    AutomationChannel channel(nullptr, nullptr, TestTimings());
    for (const std::wstring& text : kEveryKind) channel.DispatchNotification(text);
    EXPECT_EQ(DrainNotifications(channel), kQueuedKinds);
}

TEST(NotificationDispatch, AWaitWithANegativeTimeOutLastsUntilANotificationComes) {
    AutomationChannel channel(nullptr, nullptr, TestTimings());
    std::thread late([&] {
        ::Sleep(300);
        channel.DispatchNotification(L"NOTIFY_KOVASCANCOMPLETE");
    });
    Stopwatch watch;
    EXPECT_EQ(channel.WaitForNotification(-1), L"NOTIFY_KOVASCANCOMPLETE");
    EXPECT_GE(watch.ElapsedMs(), 250);
    late.join();
}

TEST(NotificationDispatch, AWaitEndsEmptyAtItsTimeOut) {
    AutomationChannel channel(nullptr, nullptr, TestTimings());
    Stopwatch watch;
    EXPECT_EQ(channel.WaitForNotification(100), L"");
    EXPECT_GE(watch.ElapsedMs(), 90);
    EXPECT_EQ(channel.WaitForNotification(0), L"");
}

TEST(NotificationDispatch, SessionIdIsTheProcessIdInDecimal) {
    AutomationChannel channel(nullptr, nullptr);
    EXPECT_EQ(channel.SessionId(), std::to_wstring(::GetCurrentProcessId()));
    EXPECT_FALSE(channel.IsStarted());
}

}  // namespace
