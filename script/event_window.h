// The window that a script session hands to the component: a message-only window on a thread
// of its own, which turns every WM_KOVA_* message (and the component's notice of the
// application's end) into an event for the session. The thread joins the multithreaded
// apartment when the session calls its sinks there (a session made in that apartment);
// otherwise it makes no COM calls and needs no apartment. It keeps the DLL loaded until it has
// ended (base/module_thread.h).
#pragma once

#include <windows.h>

#include "base/unique_resource.h"
#include "script/event_target.h"

class EventWindow {
public:
    explicit EventWindow(EventTarget* target) : target_(target) {}
    ~EventWindow() { Stop(nullptr, 0); }
    EventWindow(const EventWindow&) = delete;
    EventWindow& operator=(const EventWindow&) = delete;

    // Starts the thread and waits until its window exists (or could not be made).
    HRESULT Start(bool joinMultithreadedApartment = false);
    // The window, null before Start or after a failed one.
    HWND Handle() const { return window_; }

    // Destroys the window once nothing can post to it any more: until `gone` is set (null: at
    // once), at most `boundMs`, it goes on taking messages; then it takes what is still queued
    // and destroys the window. Destroying a window discards what is queued for it, strings
    // included, so a post that succeeds is always taken; posts after the window went fail, and
    // their sender keeps the string. Safe to call more than once.
    //
    // From another thread it waits for the thread's last use of the object, not for the
    // thread's end: a thread's end takes the loader lock, which a caller releasing a session
    // from DllMain holds. The thread keeps the DLL loaded for its last few steps. On the
    // window's own thread (a sink that the thread called let the session go) it does the same
    // work there, and the thread then ends without touching the object again.
    void Stop(HANDLE gone, DWORD boundMs);

private:
    static DWORD WINAPI ThreadProc(void* self);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    DWORD Run();
    // Takes what is queued for the window, in order, until `gone` is set or the bound passes.
    void DrainUntilGone(HANDLE gone, DWORD boundMs);
    void TakePendingMessages();

    EventTarget* target_;
    bool joinMta_ = false;
    HWND window_ = nullptr;  // written by the thread before `ready_` is set, read after
    DWORD threadId_ = 0;     // likewise
    bool* leave_ = nullptr;  // the thread's own flag: set when Stop ran on the thread
    HRESULT startResult_ = E_FAIL;
    HANDLE gone_ = nullptr;  // Stop's arguments, for the thread; written before `stop_` is set
    DWORD boundMs_ = 0;
    UniqueHandle ready_;    // set by the thread once the window exists or could not be made
    UniqueHandle stop_;     // set by Stop
    UniqueHandle stopped_;  // set by the thread after its last use of this object
    UniqueHandle thread_;
};
