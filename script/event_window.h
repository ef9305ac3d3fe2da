// The window that a script session hands to the component: a message-only window on a thread
// of its own, which turns every WM_KOVA_* message into an event in the session's queue. The
// thread makes no COM calls (it never touches the component), so it needs no apartment; it
// keeps the DLL loaded until it has ended (base/module_thread.h).
#pragma once

#include <windows.h>

#include "base/unique_resource.h"
#include "script/event_queue.h"

class EventWindow {
public:
    explicit EventWindow(EventQueue* queue) : queue_(queue) {}
    ~EventWindow() { Stop(); }
    EventWindow(const EventWindow&) = delete;
    EventWindow& operator=(const EventWindow&) = delete;

    // Starts the thread and waits until its window exists (or could not be made).
    HRESULT Start();
    // The window, null before Start or after a failed one.
    HWND Handle() const { return window_; }
    // Destroys the window and waits until the thread has left this object. Messages that were
    // posted before the window went are taken into the queue; posts after it fail, and their
    // sender keeps the string. Safe to call more than once.
    //
    // It waits for the thread's last use of the object, not for the thread's end: a thread's
    // end takes the loader lock, which a caller releasing a session from DllMain holds. The
    // thread keeps the DLL loaded for its last few steps.
    void Stop();

private:
    static DWORD WINAPI ThreadProc(void* self);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    DWORD Run();
    void TakePendingMessages();

    EventQueue* queue_;
    HWND window_ = nullptr;  // written by the thread before `ready_` is set, read after
    HRESULT startResult_ = E_FAIL;
    UniqueHandle ready_;    // set by the thread once the window exists or could not be made
    UniqueHandle stop_;     // set by Stop
    UniqueHandle stopped_;  // set by the thread after its last use of this object
    UniqueHandle thread_;
};
