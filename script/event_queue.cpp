#include "script/event_queue.h"

#include <new>
#include <utility>

#include "base/deadline.h"
#include "base/srw_lock.h"

bool IsSessionMessage(UINT message) {
    return (message >= WM_KOVA_INITIALIZED && message <= WM_KOVA_DISCONNECT_FAILED) ||
           message == WM_SCRIPT_APPLICATION_ENDED;
}

SessionEvent EventFromMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    SessionEvent event;
    if (message == WM_SCRIPT_APPLICATION_ENDED) return event;
    event.message = message;
    event.reason = static_cast<LONG>(wParam);
    if (MessageCarriesString(message)) {
        // The event frees this string when it goes, so a message may be converted only once; a
        // second conversion would free it twice.
        event.adapterId.Reset(reinterpret_cast<BSTR>(lParam));
    } else if (message == WM_KOVA_SCAN_COMPLETE) {
        event.count = static_cast<LONG>(lParam);
    }
    return event;
}

EventQueue::EventQueue() {
    ::InitializeSRWLock(&lock_);
    ::InitializeConditionVariable(&ready_);
}

bool EventQueue::Push(SessionEvent event) {
    {
        ExclusiveLock lock(lock_);
        try {
            events_.push_back(std::move(event));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    ::WakeConditionVariable(&ready_);
    return true;
}

bool EventQueue::Take(LONG timeoutMs, SessionEvent* event) {
    const Deadline deadline = Deadline::After(timeoutMs);
    ExclusiveLock lock(lock_);
    while (events_.empty()) {
        if (deadline.HasPassed()) return false;
        // Wakes on a push, a time-out or spuriously; the loop tells them apart.
        ++waiting_;
        ::SleepConditionVariableSRW(&ready_, &lock_, deadline.Remaining(), 0);
        --waiting_;
    }
    *event = std::move(events_.front());
    events_.pop_front();
    return true;
}

size_t EventQueue::Count() const {
    ExclusiveLock lock(lock_);
    return events_.size();
}

size_t EventQueue::Waiting() const {
    ExclusiveLock lock(lock_);
    return waiting_;
}

void EventQueue::Clear() {
    // Declared outside the lock's scope, so the strings are freed after the lock is released.
    std::deque<SessionEvent> dropped;
    {
        ExclusiveLock lock(lock_);
        dropped.swap(events_);
    }
}
