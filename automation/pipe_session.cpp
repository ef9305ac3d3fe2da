#include "automation/pipe_session.h"

#include <climits>
#include <utility>
#include <vector>

#include "automation/channel_bounds.h"
#include "base/format_text.h"

PipeSession::PipeSession(TraceSession number, bool hasPipe)
    : number_(number),
      hasPipe_(hasPipe),
      endedEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      closingEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    ::InitializeConditionVariable(&changed_);
}

bool PipeSession::End(bool broken) {
    {
        AutoLock lock(lock_);
        if (ended_.load()) return false;
        // Set before anyone is woken: a command that fails now knows why.
        broken_ = broken;
        ended_ = true;
    }
    if (closingEvent_.IsValid()) ::SetEvent(closingEvent_.Get());
    if (endedEvent_.IsValid()) ::SetEvent(endedEvent_.Get());
    ::WakeAllConditionVariable(&changed_);
    return true;
}

bool PipeSession::BeginClosing(const Adoption* adoption) {
    {
        AutoLock lock(lock_);
        if (closing_.load()) return false;
        // The adoption is in place before the close shows: an adopted wait that wakes for the
        // close finds that it goes on.
        if (adoption) {
            adoptedAnswerMs_ = adoption->answerMs;
            adoptedRoundMs_ = adoption->roundMs;
            adoptedAt_ = ::GetTickCount64();
            adopting_ = true;
        }
        closing_ = true;
    }
    if (closingEvent_.IsValid()) ::SetEvent(closingEvent_.Get());
    ::WakeAllConditionVariable(&changed_);
    return true;
}

Deadline PipeSession::Bound(ExchangeRole role, const Deadline& own, bool round, uint64_t begun) const {
    if (role != ExchangeRole::kAdoptable || !adopting_.load()) return own;
    const uint64_t at = adoptedAt_.load();
    if (!round) return Deadline::Earliest(own, Deadline::AtTick(at + static_cast<uint64_t>(adoptedAnswerMs_.load())));
    const uint64_t from = begun > at ? begun : at;
    return Deadline::Earliest(own, Deadline::AtTick(from + static_cast<uint64_t>(adoptedRoundMs_.load())));
}

namespace {

// One wait on the session's condition, up to `deadline`; false when the deadline has passed.
bool WaitOnce(CONDITION_VARIABLE* condition, CriticalSection& lock, const Deadline& deadline) {
    const DWORD remaining = deadline.Remaining();
    if (remaining == 0) return false;
    ::SleepConditionVariableCS(condition, lock.Native(), remaining);
    return true;
}

// The lines a step of the line leaves for the trace, written once the lock is let go.
struct TraceLines {
    std::vector<std::wstring> errors;
    std::vector<std::wstring> debug;

    void Write(TraceSession session) const {
        for (const std::wstring& line : errors) KOVA_TRACE_ERROR(session, L"%ls", line.c_str());
        for (const std::wstring& line : debug) KOVA_TRACE_DEBUG(session, L"%ls", line.c_str());
    }
};

}  // namespace

// --- The line of owed answers.

std::deque<PipeSession::Owed>::iterator PipeSession::FindLocked(OwedId owed) {
    for (auto at = line_.begin(); at != line_.end(); ++at) {
        if (at->id == owed) return at;
    }
    return line_.end();
}

// The most requests that are remembered as having left the line unanswered.
constexpr size_t kMaxExpired = 16;

void PipeSession::AbandonLocked(Owed& owed, ULONGLONG now) {
    owed.state = OwedState::kAbandoned;
    owed.gaveUpAt = now;
}

void PipeSession::ExpireLocked(ULONGLONG now, std::wstring* trace) {
    for (auto at = line_.begin(); at != line_.end();) {
        if (at->state == OwedState::kAbandoned && now >= at->owedUntil) {
            if (trace) {
                if (!trace->empty()) *trace += L"; ";
                *trace += FormatText(L"%ls was never answered in the %llu ms after its caller gave up: the application "
                                     L"is taken never to answer it, and its answer is no longer waited for",
                                     at->word.c_str(), static_cast<unsigned long long>(now - at->gaveUpAt));
            }
            if (expired_.size() >= kMaxExpired) expired_.pop_front();
            expired_.emplace_back(at->kind, at->word);
            at = line_.erase(at);
        } else {
            ++at;
        }
    }
}

bool PipeSession::TakeExpiredLocked(const AutomationMessage& response, std::wstring* word) {
    for (auto at = expired_.begin(); at != expired_.end(); ++at) {
        if (CanAnswer(at->first, response)) {
            *word = at->second;
            expired_.erase(at);
            return true;
        }
    }
    return false;
}

const PipeSession::Owed* PipeSession::OwedToAbandonedLocked() const {
    for (const Owed& owed : line_) {
        if (owed.state == OwedState::kAbandoned) return &owed;
    }
    return nullptr;
}

PipeSession::OwedId PipeSession::Owe(const std::wstring& word, AnswerKind kind, int answerWindowMs, bool claimed) {
    AutoLock lock(lock_);
    const OwedId id = nextOwed_++;
    Owed owed;
    owed.id = id;
    owed.word = word;
    owed.kind = kind;
    owed.claimed = claimed;
    owed.owedUntil = answerWindowMs < 0 ? ULLONG_MAX : ::GetTickCount64() + static_cast<ULONGLONG>(answerWindowMs);
    line_.push_back(std::move(owed));
    return id;
}

void PipeSession::Forget(OwedId owed) {
    {
        AutoLock lock(lock_);
        const auto at = FindLocked(owed);
        if (at != line_.end()) line_.erase(at);
    }
    ::WakeAllConditionVariable(&changed_);
}

void PipeSession::GiveUp(OwedId owed) {
    {
        AutoLock lock(lock_);
        const auto at = FindLocked(owed);
        if (at == line_.end()) return;
        if (at->state == OwedState::kAnswered && !at->stillOwed) {
            line_.erase(at);  // answered already: nothing more is owed
        } else {
            AbandonLocked(*at, ::GetTickCount64());
        }
    }
    ::WakeAllConditionVariable(&changed_);
}

PipeSession::OwedId PipeSession::ClaimOldest() {
    AutoLock lock(lock_);
    for (Owed& owed : line_) {
        if (!owed.claimed && owed.state != OwedState::kAbandoned) {
            owed.claimed = true;
            return owed.id;
        }
    }
    return 0;
}

WaitResult PipeSession::WaitForAnswer(OwedId owed, const Deadline& deadline, ExchangeRole role,
                                      ReceivedResponse* answer) {
    WaitResult result = WaitResult::kTimedOut;
    {
        AutoLock lock(lock_);
        for (;;) {
            const auto at = FindLocked(owed);
            if (at == line_.end()) {
                result = WaitResult::kEnded;
                break;
            }
            // An answer that came before the end is still the answer.
            if (at->state == OwedState::kAnswered) {
                *answer = std::move(at->answer);
                if (at->stillOwed) {
                    AbandonLocked(*at, ::GetTickCount64());
                } else {
                    line_.erase(at);
                }
                result = WaitResult::kArrived;
                break;
            }
            if (Stops(role)) {
                AbandonLocked(*at, ::GetTickCount64());
                result = WaitResult::kEnded;
                break;
            }
            if (!WaitOnce(&changed_, lock_, Bound(role, deadline, false, 0))) {
                AbandonLocked(*at, ::GetTickCount64());
                result = WaitResult::kTimedOut;
                break;
            }
        }
    }
    // A command in line may wait for this answer, or for this wait to end.
    ::WakeAllConditionVariable(&changed_);
    return result;
}

void PipeSession::PushResponse(ReceivedResponse response) {
    TraceLines trace;
    {
        AutoLock lock(lock_);
        std::wstring expired;
        ExpireLocked(::GetTickCount64(), &expired);
        if (!expired.empty()) trace.errors.push_back(expired);
        // The oldest request still owed an answer; answered ones only wait for their callers.
        auto at = line_.begin();
        while (at != line_.end() && at->state == OwedState::kAnswered && !at->stillOwed) ++at;
        const AutomationMessage message(response.oversized ? std::wstring() : response.text);
        const bool isResponse = message.IsValid() && message.GetType() == MT_RESPONSE;
        std::wstring late;
        if (at != line_.end() && at->state == OwedState::kAnswered) {
            // Its caller has not yet taken the RESPONSE that may have been another's: this one
            // is its own, and is dropped.
            at->stillOwed = false;
            trace.debug.push_back(FormatText(L"the answer to %ls, which has failed already, is dropped", at->word.c_str()));
        } else if (at == line_.end()) {
            trace.debug.push_back(isResponse && TakeExpiredLocked(message, &late)
                                      ? FormatText(L"the late answer to %ls, which was no longer waited for, is dropped",
                                                   late.c_str())
                                      : std::wstring(L"an answer came that no request is owed: it is dropped"));
        } else {
            const bool foreign = isResponse && !CanAnswer(at->kind, message);
            if (foreign && TakeExpiredLocked(message, &late)) {
                if (at->state == OwedState::kAbandoned) {
                    // Not the oldest request's answer by its fields, but one that an earlier
                    // request no longer waited for could have had: that one's, late.
                    trace.debug.push_back(
                        FormatText(L"the late answer to %ls, which was no longer waited for, is dropped", late.c_str()));
                } else {
                    // Perhaps the late answer of a request given up on earlier, perhaps a wrong
                    // answer: either way not this request's. Its caller fails at once, and the
                    // request stays owed an answer, so that its own, if it comes, is taken for no
                    // other request.
                    response.foreign = true;
                    response.lateFor = late;
                    at->answer = std::move(response);
                    at->state = OwedState::kAnswered;
                    at->stillOwed = true;
                }
            } else if (at->state == OwedState::kAbandoned) {
                const unsigned long long gaveUpMsAgo = ::GetTickCount64() - at->gaveUpAt;
                trace.debug.push_back(
                    foreign ? FormatText(L"the answer owed to %ls, whose caller gave up %llu ms ago, carries the fields "
                                         L"of another kind of request: %ls is taken as never answered, and the answer "
                                         L"is dropped",
                                         at->word.c_str(), gaveUpMsAgo, at->word.c_str())
                            : FormatText(L"the late answer to %ls, whose caller gave up %llu ms ago, is dropped",
                                         at->word.c_str(), gaveUpMsAgo));
                line_.erase(at);
            } else {
                // A foreign RESPONSE is not the answer, but the request it came for has had its
                // one RESPONSE: it fails with it.
                response.foreign = foreign;
                at->answer = std::move(response);
                at->state = OwedState::kAnswered;
            }
        }
    }
    trace.Write(number_);
    ::WakeAllConditionVariable(&changed_);
}

// --- The exchange turn.

WaitResult PipeSession::TakeTurn(const Deadline& writeBy, ExchangeRole role, std::wstring* owedWord) {
    WaitResult result = WaitResult::kArrived;
    TraceLines trace;
    {
        AutoLock lock(lock_);
        const unsigned long long place = nextInLine_++;
        turnLine_.push_back(place);
        for (;;) {
            if (Stops(role)) {
                result = WaitResult::kEnded;
                break;
            }
            std::wstring expired;
            ExpireLocked(::GetTickCount64(), &expired);
            if (!expired.empty()) trace.errors.push_back(expired);
            const bool first = !turnTaken_ && turnLine_.front() == place;
            // An answer owed to a caller that gave up could be taken for this request's.
            const Owed* held = StopsAtClose(role) ? OwedToAbandonedLocked() : nullptr;
            if (first && !held) {
                turnLine_.pop_front();
                turnTaken_ = true;
                break;
            }
            const Deadline until = Bound(role, writeBy, false, 0);
            if (until.HasPassed()) {
                result = first ? WaitResult::kAnswerOwed : WaitResult::kTimedOut;
                if (first && owedWord) *owedWord = held->word;
                break;
            }
            // Woken by a change, or when the owed answer stops being waited for.
            const Deadline wake = first ? Deadline::Earliest(until, Deadline::AtTick(held->owedUntil)) : until;
            (void)WaitOnce(&changed_, lock_, wake);
        }
        if (result != WaitResult::kArrived) {
            for (auto at = turnLine_.begin(); at != turnLine_.end(); ++at) {
                if (*at == place) {
                    turnLine_.erase(at);
                    break;
                }
            }
        }
    }
    trace.Write(number_);
    // The one behind may be first now.
    if (result != WaitResult::kArrived) ::WakeAllConditionVariable(&changed_);
    return result;
}

void PipeSession::GiveTurn() {
    {
        AutoLock lock(lock_);
        turnTaken_ = false;
    }
    ::WakeAllConditionVariable(&changed_);
}

// --- Notifications.

namespace {

bool NamesAnAdapter(NotificationKind kind) {
    return kind == NK_CONNECTED || kind == NK_CONNECTION_FAILED || kind == NK_DISCONNECTED;
}

}  // namespace

void PipeSession::Publish(const std::wstring& text) {
    const AutomationMessage message(text);
    const bool notification = message.IsValid() && message.GetType() == MT_NOTIFY;
    const std::wstring named =
        notification && NamesAnAdapter(message.GetNotification()) ? message.GetField(L"AdapterId") : std::wstring();
    {
        AutoLock lock(lock_);
        if (ended_) return;  // nobody of an ended session waits any more
        auto concerns = [&](const Subscriber& subscriber) {
            return named.empty() || subscriber.adapterId.empty() || subscriber.adapterId == named;
        };
        CommandResult ignored;
        auto decides = [&](const Subscriber& subscriber) {
            return notification && subscriber.decide && concerns(subscriber) && subscriber.decide(message, &ignored);
        };
        // A notification that decides one waiting command is that command's alone: it does not
        // use up a round of another.
        bool decidesSome = false;
        for (const Subscriber& subscriber : subscribers_) {
            if (decides(subscriber)) decidesSome = true;
        }
        for (Subscriber& subscriber : subscribers_) {
            if (!concerns(subscriber)) continue;  // about another adapter's connection
            if (decidesSome && !decides(subscriber)) continue;
            if (subscriber.texts.size() >= kMaxApplicationItems) continue;  // a flood is cut off
            subscriber.texts.push_back(text);
        }
    }
    ::WakeAllConditionVariable(&changed_);
}

void PipeSession::OweDisconnection(const std::wstring& adapterId) {
    AutoLock lock(lock_);
    disconnectionOwed_ = true;
    owedDisconnectionAdapter_ = adapterId;
}

bool PipeSession::TakeOwedDisconnection(const std::wstring& named) {
    AutoLock lock(lock_);
    if (!disconnectionOwed_) return false;
    if (!named.empty() && !owedDisconnectionAdapter_.empty() && named != owedDisconnectionAdapter_) return false;
    disconnectionOwed_ = false;
    return true;
}

void PipeSession::ForgetOwedDisconnection() {
    AutoLock lock(lock_);
    disconnectionOwed_ = false;
}

PipeSession::Stream::Stream(std::shared_ptr<PipeSession> session, NotificationDecider decide, ExchangeRole role,
                            std::wstring adapterId)
    : session_(std::move(session)) {
    AutoLock lock(session_->lock_);
    self_ = session_->subscribers_.insert(session_->subscribers_.end(),
                                          Subscriber{decide, role, std::move(adapterId), {}});
}

PipeSession::Stream::~Stream() { Leave(); }

PipeSession::Stream::Stream(Stream&& other) noexcept
    : session_(std::move(other.session_)), self_(other.self_) {}

PipeSession::Stream& PipeSession::Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        Leave();
        session_ = std::move(other.session_);
        self_ = other.self_;
    }
    return *this;
}

void PipeSession::Stream::Leave() {
    if (!session_) return;
    {
        AutoLock lock(session_->lock_);
        session_->subscribers_.erase(self_);
    }
    session_.reset();
}

bool PipeSession::Stream::LeaveDecided() {
    if (!session_) return false;
    bool decided = false;
    {
        AutoLock lock(session_->lock_);
        CommandResult ignored;
        for (const std::wstring& text : self_->texts) {
            const AutomationMessage message(text);
            if (self_->decide && message.IsValid() && message.GetType() == MT_NOTIFY && self_->decide(message, &ignored)) {
                decided = true;
            }
        }
        session_->subscribers_.erase(self_);
    }
    session_.reset();
    return decided;
}

WaitResult PipeSession::Stream::Next(const Deadline& deadline, std::wstring* text) {
    if (!session_) return WaitResult::kEnded;
    PipeSession& session = *session_;
    const uint64_t begun = ::GetTickCount64();
    AutoLock lock(session.lock_);
    // Counted from here to the return; the count is read under the lock, so it is seen only
    // while this call sleeps in its wait, the one time it lets the lock go.
    ++session.notificationWaits_;
    struct Uncount {
        size_t& count;
        ~Uncount() { --count; }
    } uncount{session.notificationWaits_};
    for (;;) {
        if (!self_->texts.empty()) {
            *text = std::move(self_->texts.front());
            self_->texts.pop_front();
            return WaitResult::kArrived;
        }
        if (session.Stops(self_->role)) return WaitResult::kEnded;
        if (!WaitOnce(&session.changed_, session.lock_, session.Bound(self_->role, deadline, true, begun))) {
            return WaitResult::kTimedOut;
        }
    }
}
