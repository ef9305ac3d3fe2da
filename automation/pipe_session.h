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
    bool IsUsable() const { return endedEvent_.IsValid(); }

    bool HasEnded() const { return ended_.load(); }
    // Ends the session and wakes every wait on it; true only for the call that ended it.
    // `broken`: the application ended it (the pipe broke), not our own Close.
    bool End(bool broken);
    bool EndedByBreak() const { return broken_.load(); }

    // Set by a successful START, for the commands that need a started session.
    std::atomic<bool> started{false};

    // --- Responses (the protocol has no request number: a response belongs to whoever waits).
    void PushResponse(ReceivedResponse response);
    // A writer that finds no response wait in progress drops what nobody took (stale answers);
    // a writer that finds one waits for it to end, up to `deadline`.
    WaitResult PrepareForWrite(const Deadline& deadline);
    WaitResult WaitForResponse(const Deadline& deadline, ReceivedResponse* response);

    // --- The exchange turn: one request with its response at a time.
    WaitResult TakeTurn();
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
        std::deque<std::wstring> texts;  // oldest first
    };

    const TraceSession number_;
    const bool hasPipe_;
    UniqueHandle endedEvent_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> broken_{false};

    CriticalSection lock_;
    CONDITION_VARIABLE changed_;
    std::deque<ReceivedResponse> responses_;  // oldest first
    bool awaitingResponse_ = false;
    bool turnTaken_ = false;
    std::list<Subscriber> subscribers_;
};

// A command's view of the notifications of one session, from its subscription to its end.
class PipeSession::Stream {
public:
    Stream() = default;
    Stream(std::shared_ptr<PipeSession> session, NotificationDecider decide);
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
