// The queue of a script session's events: the window thread puts each WM_KOVA_* message in as
// it arrives, the caller takes them out in the same order, waiting on a condition variable
// while the queue is empty.
#pragma once

#include <windows.h>

#include <deque>

#include "QuimbelKovaLib.h"
#include "base/unique_bstr.h"

// The companion's own message for the application's end, which the component posts to the
// session's window when asked to (IKovaNotices); the component's message set has none for it.
constexpr UINT WM_SCRIPT_APPLICATION_ENDED = WM_APP + 0x100;

// One window message of the component, with the string of its lParam owned here. The
// application's end is the event whose message is 0.
struct SessionEvent {
    UINT message = 0;
    LONG reason = 0;       // wParam: a ReasonCode
    UniqueBstr adapterId;  // lParam of WM_KOVA_ADAPTER_DISCOVERED and WM_KOVA_DISCONNECTED
    LONG count = 0;        // lParam of WM_KOVA_SCAN_COMPLETE
};

// Whether the session's window turns `message` into an event: the component's messages and
// WM_SCRIPT_APPLICATION_ENDED.
bool IsSessionMessage(UINT message);
// Turns a posted message into an event, taking the lParam string of the messages that carry one.
SessionEvent EventFromMessage(UINT message, WPARAM wParam, LPARAM lParam);
// The messages whose lParam is an automation string that passes to the receiver.
inline bool MessageCarriesString(UINT message) {
    return message == WM_KOVA_ADAPTER_DISCOVERED || message == WM_KOVA_DISCONNECTED;
}

class EventQueue {
public:
    EventQueue();
    ~EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Appends `event` and wakes one waiter. False when there is no memory for it; the event
    // (and its string) is freed then.
    bool Push(SessionEvent event);
    // The next event, waiting up to `timeoutMs` for one (a negative value: without limit).
    // False after the time-out.
    bool Take(LONG timeoutMs, SessionEvent* event);
    size_t Count() const;
    // How many Takes wait for an event now (tests push while one does).
    size_t Waiting() const;
    // Drops every queued event; their strings are freed outside the lock.
    void Clear();

private:
    mutable SRWLOCK lock_;
    CONDITION_VARIABLE ready_;
    std::deque<SessionEvent> events_;
    size_t waiting_ = 0;  // Takes inside their wait
};
