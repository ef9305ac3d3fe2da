// The callback window that the object posts its WM_KOVA_* messages to (a message-only window
// owned by the main thread), and the message loop that hands them on, one at a time, outside
// the window procedure.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"

// One posted message, its automation string already taken over.
struct KovaEvent {
    UINT message = 0;
    long reason = 0;
    bool hasAdapter = false;
    std::wstring adapter;  // WM_KOVA_ADAPTER_DISCOVERED, WM_KOVA_DISCONNECTED
    bool hasCount = false;
    long count = 0;  // WM_KOVA_SCAN_COMPLETE
};

// kova's own time-out (--timeout) in seconds: `seconds` from now; 0 or less: none.
Deadline DeadlineInSeconds(double seconds);
// A stay (--for) in seconds: `seconds` from now, 0 at once; none: until interrupted.
Deadline StayFor(const std::optional<double>& seconds);

enum class WaitEnd {
    kDone,         // the handler said so
    kTimedOut,     // the deadline passed
    kInterrupted,  // Ctrl+C and the like
    kInput,        // one of the extra handles was signalled
    kApplicationEnded,  // the application ended the session (told through IKovaNotices)
};

class EventPump {
public:
    EventPump();
    ~EventPump();
    EventPump(const EventPump&) = delete;
    EventPump& operator=(const EventPump&) = delete;

    bool Ready() const { return window_ != nullptr; }
    // Initialize takes the window as a 32-bit number (window handles fit in 32 bits).
    ULONG WindowAsNumber() const { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window_)); }

    // Returns true when the event was the one waited for.
    using Handler = std::function<bool(const KovaEvent&)>;
    // Runs the message loop, handing every event to `handler`, until it returns true, the
    // deadline passes, an interrupt comes (unless `interruptible` is false), or one of `inputs`
    // is signalled.
    WaitEnd Pump(const Handler& handler, const Deadline& deadline, const std::vector<HANDLE>& inputs = {},
                 bool interruptible = true);
    // Hands on what has already arrived, without waiting.
    void Drain(const Handler& handler);

    // Asks `object` (through IKovaNotices, when it has it) to tell this pump at once when the
    // application ends the session: from then on every Pump ends with kApplicationEnded, once
    // the events that came before have been handed on. False for an object without it.
    bool ListenForApplicationEnd(IUnknown* object);
    bool ApplicationEnded() const { return applicationEnded_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void DispatchWaiting();
    bool HandleQueued(const Handler& handler);

    HWND window_ = nullptr;
    std::deque<KovaEvent> queue_;
    bool applicationEnded_ = false;
};
