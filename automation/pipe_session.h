// One session with the application: what one Open of the pipe shares between the reader thread,
// the writers and the commands that wait, until Close or a broken pipe ends it. Everything that
// waits on a session wakes when what it waits for arrives, or at once when the session ends; a
// command that began in one session never sees the messages of the next.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <string>

#include "automation/automation_message.h"
#include "automation/command_result.h"
#include "base/critical_section.h"
#include "base/deadline.h"
#include "base/trace_log.h"
#include "base/unique_resource.h"

enum class WaitResult {
    kArrived,   // what was waited for is there
    kTimedOut,  // the deadline passed first
    kEnded,     // the session ended first
};

// Who waits. An ordinary command's waits end when the session begins to close; the exchanges
// of the closing role (Shutdown's own DISCONNECT and SHUTDOWN) go on until the session has ended.
enum class ExchangeRole {
    kOrdinary,
    kClosing,
};

// Says whether a notification decides the command waiting for it, and with which result.
using NotificationDecider = bool (*)(const AutomationMessage& notification, CommandResult* result);

// One message that the reader classed as a response. `oversized` marks a RESPONSE too long for
// the read buffer: its text is not kept, but its waiter learns at once that it failed.
struct ReceivedResponse {
    std::wstring text;
    bool oversized = false;
};

class PipeSession {
public:
    // `hasPipe` false: the idle session of a channel that has no pipe open.
    PipeSession(TraceSession number, bool hasPipe);
    PipeSession(const PipeSession&) = delete;
    PipeSession& operator=(const PipeSession&) = delete;

    TraceSession Number() const { return number_; }
    bool HasPipe() const { return hasPipe_; }
    // Signalled (manual reset) when the session ends; writers and the reader wait on it too.
    HANDLE EndedEvent() const { return endedEvent_.Get(); }
    // Signalled (manual reset) when the session begins to close or ends: what an ordinary
    // writer, and every wait that must end with an ordinary command, waits on.
    HANDLE ClosingEvent() const { return closingEvent_.Get(); }
    // The event that ends the waits of `role`.
    HANDLE StopEvent(ExchangeRole role) const { return role == ExchangeRole::kOrdinary ? ClosingEvent() : EndedEvent(); }
    bool IsUsable() const { return endedEvent_.IsValid() && closingEvent_.IsValid(); }

    bool HasEnded() const { return ended_.load(); }
    // Ends the session and wakes every wait on it; true only for the call that ended it.
    // `broken`: the application ended it (the pipe broke), not our own Close.
    bool End(bool broken);
    bool EndedByBreak() const { return broken_.load(); }
    // Begins the session's close: every ordinary wait ends at once and ordinary commands are
    // refused; only the closing role's exchanges go on. False when it had begun already.
    bool BeginClosing();
    bool IsClosing() const { return closing_.load(); }
    // Whether a response wait runs now (tests order a write against it).
    bool AwaitingResponse() { AutoLock lock(lock_); return awaitingResponse_; }
    // How many commands wait in line for the exchange turn (tests order callers by it).
    size_t WaitingForTurn() { AutoLock lock(lock_); return turnLine_.size(); }
    // How many commands wait for a notification now (tests end a session while one does).
    size_t WaitingForNotification() { AutoLock lock(lock_); return notificationWaits_; }
    // Whether the waits of `role` are over: the session has ended, or it closes and `role` is
    // ordinary.
    bool Stops(ExchangeRole role) const { return ended_.load() || (role == ExchangeRole::kOrdinary && closing_.load()); }

    // Set by a successful START, for the commands that need a started session.
    std::atomic<bool> started{false};

    // --- Responses (the protocol has no request number: a response belongs to whoever waits).
    void PushResponse(ReceivedResponse response);
    // A writer that finds no response wait in progress drops what nobody took (stale answers);
    // a writer that finds one waits for it to end, up to `deadline`.
    WaitResult PrepareForWrite(const Deadline& deadline, ExchangeRole role);
    WaitResult WaitForResponse(const Deadline& deadline, ExchangeRole role, ReceivedResponse* response);

    // --- The exchange turn: one request with its response at a time, granted in the order in
    // which the commands asked for it. A command that gives up (its deadline, or the session's
    // close) leaves the line.
    WaitResult TakeTurn(const Deadline& deadline, ExchangeRole role);
    void GiveTurn();

    // --- Notification streams: a command subscribes before it writes its request and then sees
    // every notification that arrives, in order, except those that decide another command
    // waiting at the same time.
    class Stream;
    void Publish(const std::wstring& text);

private:
    friend class Stream;
    struct Subscriber {
        NotificationDecider decide;
        ExchangeRole role;
        std::deque<std::wstring> texts;  // oldest first
    };

    const TraceSession number_;
    const bool hasPipe_;
    UniqueHandle endedEvent_;
    UniqueHandle closingEvent_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> broken_{false};
    std::atomic<bool> closing_{false};

    CriticalSection lock_;
    CONDITION_VARIABLE changed_;
    std::deque<ReceivedResponse> responses_;  // oldest first
    bool awaitingResponse_ = false;
    bool turnTaken_ = false;
    std::deque<unsigned long long> turnLine_;  // the commands waiting for the turn, first first
    unsigned long long nextInLine_ = 0;
    size_t notificationWaits_ = 0;  // streams inside Next's wait
    std::list<Subscriber> subscribers_;
};

// A command's view of the notifications of one session, from its subscription to its end.
class PipeSession::Stream {
public:
    Stream() = default;
    Stream(std::shared_ptr<PipeSession> session, NotificationDecider decide,
           ExchangeRole role = ExchangeRole::kOrdinary);
    ~Stream();
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The oldest notification not yet taken, waiting up to `deadline` for one.
    WaitResult Next(const Deadline& deadline, std::wstring* text);

private:
    void Leave();
    std::shared_ptr<PipeSession> session_;
    std::list<Subscriber>::iterator self_;
};
