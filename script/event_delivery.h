// The delivery of a session's events to its sinks, on the thread where they are due: the thread
// that created the session when that thread is a single-threaded apartment, through a
// message-only window of the delivery made on that thread and from its message loop; otherwise
// on the session's window thread (script/event_window.h), as each event arrives there. Events
// are delivered one at a time in the order they came; a sink that pumps messages while it runs
// does not start the next one inside its own call.
#pragma once

#include <windows.h>

#include <deque>
#include <string>

#include "script/event_queue.h"

// What the delivery asks of the session.
class DeliveryClient {
public:
    // A reference on the session for the calls of its sinks; false once the session is being
    // destroyed (nothing is delivered then).
    virtual bool TryHold() = 0;
    // Calls the sinks with the event, with no lock held.
    virtual void Deliver(SessionEvent event) = 0;
    // Gives the reference back; false when that destroyed the session (and the delivery with
    // it).
    virtual bool Unhold() = 0;

protected:
    ~DeliveryClient() = default;
};

class EventDelivery {
public:
    explicit EventDelivery(DeliveryClient* client) : client_(client) {}
    ~EventDelivery() { Close(); }
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

    // `onThisThread`: deliver on the calling thread, through a window made here; otherwise on
    // the thread that pushes.
    HRESULT Start(bool onThisThread);
    bool IsOpen() const;
    // Called on the session's window thread: the event is delivered in its turn (at once when
    // delivering on that thread), or dropped, string and all, once the delivery is closed.
    void Push(SessionEvent event);
    // Nothing is delivered from now on; events still waiting are dropped. On the thread that
    // made the window, the window goes too.
    void Close();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Delivers what is waiting, on the delivering thread.
    void Drain();

    DeliveryClient* client_;
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    std::deque<SessionEvent> pending_;
    bool open_ = false;
    bool wakePosted_ = false;  // a wake-up is on its way to the window
    bool draining_ = false;    // touched on the delivering thread only
    bool windowed_ = false;    // set by Start, before the window thread can push
    HWND window_ = nullptr;
    DWORD windowThread_ = 0;
    std::wstring className_;
};
