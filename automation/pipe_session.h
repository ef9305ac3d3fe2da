// One session with the application: what one Open of the pipe shares between the reader thread,
// the writers and the commands that wait, until Close or a broken pipe ends it. Everything that
// waits on a session wakes when what it waits for arrives, or at once when the session ends; a
// command that began in one session never sees the messages of the next.
//
// Answers. The application answers every request with exactly one RESPONSE, in the order of the
// requests; the protocol carries no request number. The session keeps the line of written
// requests whose answers are still owed, and a RESPONSE answers the oldest of them:
//   - the answer of a request whose caller has given up is consumed there, traced and dropped;
//   - a RESPONSE whose result fields belong to another kind of request (automation/answer_kind.h)
//     is never taken as the answer: the request it came for fails with it, and it is dropped;
//   - while an answer is owed to a caller that gave up, no ordinary request is written (it waits
//     in line, within its own time); the owed answer is waited for until twice the request's
//     time-out has passed since it was written, and past that the application is taken never
//     to answer it, and the request leaves the line. A foreign RESPONSE that such a request
//     could still have been answered with may be its late answer: the request it came for
//     fails with it at once, and stays owed an answer (its own may still be on its way);
//   - a RESPONSE that no request is owed is traced and dropped.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <string>

#include "automation/answer_kind.h"
#include "automation/automation_message.h"
#include "automation/command_result.h"
#include "base/critical_section.h"
#include "base/deadline.h"
#include "base/trace_log.h"
#include "base/unique_resource.h"

enum class WaitResult {
    kArrived,     // what was waited for is there
    kTimedOut,    // the deadline passed first
    kEnded,       // the session ended first (or, for an ordinary command, began to close)
    kAnswerOwed,  // the deadline passed while an earlier request's answer was still owed
};

// Who waits. An ordinary command's waits end when the session begins to close; the exchanges
// of the closing role (Shutdown's own DISCONNECT and SHUTDOWN) go on until the session has
// ended. An adoptable command (DisconnectAdapter's DISCONNECT) is ordinary until Shutdown adopts
// it as its own disconnection: it then goes on within the bounds that Shutdown gives it.
enum class ExchangeRole {
    kOrdinary,
    kAdoptable,
    kClosing,
};

// What Shutdown gives an exchange that it adopts: for its answer, and for each of its rounds.
struct Adoption {
    int answerMs = 0;
    int roundMs = 0;
};

// Says whether a notification decides the command waiting for it, and with which result.
using NotificationDecider = bool (*)(const AutomationMessage& notification, CommandResult* result);

// One message that the reader classed as a response. `oversized` marks a RESPONSE too long for
// the read buffer: its text is not kept, but its waiter learns at once that it failed.
// `foreign` marks a RESPONSE whose fields answer another kind of request than its waiter's;
// `lateFor` then names the request, given up on earlier, whose late answer it may be.
struct ReceivedResponse {
    std::wstring text;
    bool oversized = false;
    bool foreign = false;
    std::wstring lateFor;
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
    // The event that ends the waits of `role` (an adopted exchange's: the end).
    HANDLE StopEvent(ExchangeRole role) const { return StopsAtClose(role) ? ClosingEvent() : EndedEvent(); }
    bool IsUsable() const { return endedEvent_.IsValid() && closingEvent_.IsValid(); }

    bool HasEnded() const { return ended_.load(); }
    // Ends the session and wakes every wait on it; true only for the call that ended it.
    // `broken`: the application ended it (the pipe broke), not our own Close.
    bool End(bool broken);
    bool EndedByBreak() const { return broken_.load(); }
    // Begins the session's close: every ordinary wait ends at once and ordinary commands are
    // refused; only the closing role's exchanges go on, and an adoptable one when `adoption` is
    // given. False when it had begun already.
    bool BeginClosing(const Adoption* adoption = nullptr);
    bool IsClosing() const { return closing_.load(); }
    // How many commands wait in line for the exchange turn (tests order callers by it).
    size_t WaitingForTurn() { AutoLock lock(lock_); return turnLine_.size(); }
    // How many commands wait for a notification now (tests end a session while one does).
    size_t WaitingForNotification() { AutoLock lock(lock_); return notificationWaits_; }
    // Whether the waits of `role` are over: the session has ended, or it closes and `role` does
    // not go on through the close.
    bool Stops(ExchangeRole role) const { return ended_.load() || (closing_.load() && StopsAtClose(role)); }
    // The deadline of a wait of `role` that began at `begun` with `own`: an adopted exchange's
    // waits end within what Shutdown gave it (`round`: a notification round, else its answer).
    Deadline Bound(ExchangeRole role, const Deadline& own, bool round, uint64_t begun) const;

    // Set by a successful START, for the commands that need a started session.
    std::atomic<bool> started{false};

    // --- The line of owed answers (see above).
    using OwedId = unsigned long long;
    // Before a request is written: its answer is owed from now on, for `answerWindowMs` (negative:
    // as long as the session lasts). `claimed`: its writer waits for it (the transport's own
    // writes are waited for by whoever asks next).
    OwedId Owe(const std::wstring& word, AnswerKind kind, int answerWindowMs, bool claimed = true);
    // Nothing of the request reached the application: no answer is owed for it.
    void Forget(OwedId owed);
    // The answer owed to `owed`, up to `deadline`. When it ends without the answer, the caller
    // has given up: the answer stays owed until its window ends, and is dropped when it comes.
    WaitResult WaitForAnswer(OwedId owed, const Deadline& deadline, ExchangeRole role, ReceivedResponse* answer);
    // The caller does not wait for the answer.
    void GiveUp(OwedId owed);
    // The oldest owed answer that nobody waits for yet, now claimed (0: none).
    OwedId ClaimOldest();
    // How many answers are owed (tests).
    size_t OwedAnswers() { AutoLock lock(lock_); return line_.size(); }
    // The reader: a message that is no notification answers the oldest owed request.
    void PushResponse(ReceivedResponse response);

    // --- The exchange turn: one request with its answer at a time, granted in the order in
    // which the commands asked for it, and to an ordinary command only while no answer is owed
    // to a caller that gave up. A command that gives up (`writeBy`, or the session's close)
    // leaves the line; `owedWord` (may be null) then names the request whose answer held it.
    WaitResult TakeTurn(const Deadline& writeBy, ExchangeRole role, std::wstring* owedWord = nullptr);
    void GiveTurn();

    // --- Notification streams: a command subscribes before it writes its request and then sees
    // every notification that arrives, in order, except those that decide another command
    // waiting at the same time and those that name another adapter than its own.
    class Stream;
    void Publish(const std::wstring& text);

    // --- A disconnected notification still owed to a DISCONNECT whose caller gave up (about
    // `adapterId`, empty: any): the next one before another connection is confirmed that names
    // that adapter, or none, is that DISCONNECT's.
    void OweDisconnection(const std::wstring& adapterId);
    // True (once) when a disconnected notification naming `named` (empty: none) is owed: the
    // caller consumes it.
    bool TakeOwedDisconnection(const std::wstring& named);
    // A connection was confirmed: whatever an earlier DISCONNECT was owed has come or never will.
    void ForgetOwedDisconnection();

private:
    friend class Stream;
    struct Subscriber {
        NotificationDecider decide;
        ExchangeRole role;
        std::wstring adapterId;          // empty: every adapter's notifications
        std::deque<std::wstring> texts;  // oldest first
    };
    enum class OwedState { kWaiting, kAnswered, kAbandoned };
    struct Owed {
        OwedId id;
        std::wstring word;
        AnswerKind kind;
        bool claimed;
        OwedState state = OwedState::kWaiting;
        ULONGLONG owedUntil = 0;  // when its answer is no longer waited for (once abandoned)
        ULONGLONG gaveUpAt = 0;
        ReceivedResponse answer;  // kAnswered
        // kAnswered with a RESPONSE that may be an earlier request's: its own answer is still owed
        // once its caller has taken that one.
        bool stillOwed = false;
    };

    bool StopsAtClose(ExchangeRole role) const {
        return role == ExchangeRole::kOrdinary || (role == ExchangeRole::kAdoptable && !adopting_.load());
    }
    std::deque<Owed>::iterator FindLocked(OwedId owed);
    // Drops the abandoned answers whose time is over; describes them in `trace` (appended).
    void ExpireLocked(ULONGLONG now, std::wstring* trace);
    // The oldest answer owed to a caller that gave up, or null.
    const Owed* OwedToAbandonedLocked() const;
    void AbandonLocked(Owed& owed, ULONGLONG now);
    // Takes a RESPONSE that the requests no longer waited for could have been answered with, as
    // the late answer of the oldest of them; false when none could.
    bool TakeExpiredLocked(const AutomationMessage& response, std::wstring* word);

    const TraceSession number_;
    const bool hasPipe_;
    UniqueHandle endedEvent_;
    UniqueHandle closingEvent_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> broken_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> adopting_{false};
    std::atomic<uint64_t> adoptedAt_{0};
    std::atomic<int> adoptedAnswerMs_{0};
    std::atomic<int> adoptedRoundMs_{0};

    CriticalSection lock_;
    CONDITION_VARIABLE changed_;
    std::deque<Owed> line_;  // oldest first
    // The requests that left the line unanswered (their kinds and words), oldest first; a few.
    std::deque<std::pair<AnswerKind, std::wstring>> expired_;
    OwedId nextOwed_ = 1;
    bool turnTaken_ = false;
    std::deque<unsigned long long> turnLine_;  // the commands waiting for the turn, first first
    unsigned long long nextInLine_ = 0;
    size_t notificationWaits_ = 0;  // streams inside Next's wait
    std::list<Subscriber> subscribers_;
    bool disconnectionOwed_ = false;
    std::wstring owedDisconnectionAdapter_;
};

// A command's view of the notifications of one session, from its subscription to its end.
class PipeSession::Stream {
public:
    Stream() = default;
    // `adapterId` (empty: any): a notification that names another adapter is not this stream's.
    Stream(std::shared_ptr<PipeSession> session, NotificationDecider decide,
           ExchangeRole role = ExchangeRole::kOrdinary, std::wstring adapterId = std::wstring());
    ~Stream();
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The oldest notification not yet taken, waiting up to `deadline` for one.
    WaitResult Next(const Deadline& deadline, std::wstring* text);
    // Leaves the session; true when a notification that decides it had come after all (one that
    // arrived after the last Next).
    bool LeaveDecided();

private:
    void Leave();
    std::shared_ptr<PipeSession> session_;
    std::list<Subscriber>::iterator self_;
};
