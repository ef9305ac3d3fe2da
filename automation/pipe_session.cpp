#include "automation/pipe_session.h"

#include <utility>

#include "automation/channel_bounds.h"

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

bool PipeSession::BeginClosing() {
    {
        AutoLock lock(lock_);
        if (closing_.load()) return false;
        closing_ = true;
    }
    if (closingEvent_.IsValid()) ::SetEvent(closingEvent_.Get());
    ::WakeAllConditionVariable(&changed_);
    return true;
}

namespace {

// One wait on the session's condition, up to `deadline`; false when the deadline has passed.
bool WaitOnce(CONDITION_VARIABLE* condition, CriticalSection& lock, const Deadline& deadline) {
    const DWORD remaining = deadline.Remaining();
    if (remaining == 0) return false;
    ::SleepConditionVariableCS(condition, lock.Native(), remaining);
    return true;
}

}  // namespace

void PipeSession::PushResponse(ReceivedResponse response) {
    {
        AutoLock lock(lock_);
        // An application that answers far more than it is asked is not kept up with.
        if (responses_.size() >= kMaxApplicationItems) return;
        responses_.push_back(std::move(response));
    }
    ::WakeAllConditionVariable(&changed_);
}

WaitResult PipeSession::PrepareForWrite(const Deadline& deadline, ExchangeRole role) {
    AutoLock lock(lock_);
    if (!awaitingResponse_) {
        responses_.clear();
        return Stops(role) ? WaitResult::kEnded : WaitResult::kArrived;
    }
    while (awaitingResponse_) {
        if (Stops(role)) return WaitResult::kEnded;
        if (!WaitOnce(&changed_, lock_, deadline)) return WaitResult::kTimedOut;
    }
    return Stops(role) ? WaitResult::kEnded : WaitResult::kArrived;
}

WaitResult PipeSession::WaitForResponse(const Deadline& deadline, ExchangeRole role, ReceivedResponse* response) {
    WaitResult result = WaitResult::kTimedOut;
    {
        AutoLock lock(lock_);
        awaitingResponse_ = true;
        for (;;) {
            // A response that came before the end is still the answer.
            if (!responses_.empty()) {
                *response = std::move(responses_.front());
                responses_.pop_front();
                result = WaitResult::kArrived;
                break;
            }
            if (Stops(role)) {
                result = WaitResult::kEnded;
                break;
            }
            if (!WaitOnce(&changed_, lock_, deadline)) break;
        }
        awaitingResponse_ = false;
    }
    // A writer may wait for this wait to end.
    ::WakeAllConditionVariable(&changed_);
    return result;
}

WaitResult PipeSession::TakeTurn(const Deadline& deadline, ExchangeRole role) {
    WaitResult result = WaitResult::kArrived;
    {
        AutoLock lock(lock_);
        const unsigned long long place = nextInLine_++;
        turnLine_.push_back(place);
        for (;;) {
            if (Stops(role)) {
                result = WaitResult::kEnded;
                break;
            }
            if (!turnTaken_ && turnLine_.front() == place) {
                turnLine_.pop_front();
                turnTaken_ = true;
                return WaitResult::kArrived;
            }
            if (!WaitOnce(&changed_, lock_, deadline)) {
                result = WaitResult::kTimedOut;
                break;
            }
        }
        for (auto at = turnLine_.begin(); at != turnLine_.end(); ++at) {
            if (*at == place) {
                turnLine_.erase(at);
                break;
            }
        }
    }
    // The one behind may be first now.
    ::WakeAllConditionVariable(&changed_);
    return result;
}

void PipeSession::GiveTurn() {
    {
        AutoLock lock(lock_);
        turnTaken_ = false;
    }
    ::WakeAllConditionVariable(&changed_);
}

void PipeSession::Publish(const std::wstring& text) {
    const AutomationMessage message(text);
    const bool notification = message.IsValid() && message.GetType() == MT_NOTIFY;
    {
        AutoLock lock(lock_);
        if (ended_) return;  // nobody of an ended session waits any more
        // A notification that decides one waiting command is that command's alone: it does not
        // use up a round of another.
        bool decidesSome = false;
        CommandResult ignored;
        if (notification) {
            for (Subscriber& subscriber : subscribers_) {
                if (subscriber.decide && subscriber.decide(message, &ignored)) decidesSome = true;
            }
        }
        for (Subscriber& subscriber : subscribers_) {
            if (decidesSome && !(subscriber.decide && subscriber.decide(message, &ignored))) continue;
            if (subscriber.texts.size() >= kMaxApplicationItems) continue;  // a flood is cut off
            subscriber.texts.push_back(text);
        }
    }
    ::WakeAllConditionVariable(&changed_);
}

PipeSession::Stream::Stream(std::shared_ptr<PipeSession> session, NotificationDecider decide, ExchangeRole role)
    : session_(std::move(session)) {
    AutoLock lock(session_->lock_);
    self_ = session_->subscribers_.insert(session_->subscribers_.end(), Subscriber{decide, role, {}});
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

WaitResult PipeSession::Stream::Next(const Deadline& deadline, std::wstring* text) {
    if (!session_) return WaitResult::kEnded;
    PipeSession& session = *session_;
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
        if (!WaitOnce(&session.changed_, session.lock_, deadline)) return WaitResult::kTimedOut;
    }
}
