// Where a session's window hands each event it receives: the session decides whether the
// event goes to its sinks or to its queue.
#pragma once

#include "script/event_queue.h"

class EventTarget {
public:
    // Runs on the window's thread; takes the event (and its string) over.
    virtual void Take(SessionEvent event) = 0;

protected:
    ~EventTarget() = default;
};
