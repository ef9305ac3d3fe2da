#include "script/event_window.h"

#include <objbase.h>

#include <string>

#include "base/deadline.h"
#include "base/module_thread.h"
#include "base/trace_log.h"
#include "kova_client.h"

HRESULT EventWindow::Start(bool joinMultithreadedApartment) {
    joinMta_ = joinMultithreadedApartment;
    ready_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    stop_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    stopped_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ready_.IsValid() || !stop_.IsValid() || !stopped_.IsValid()) return HRESULT_FROM_WIN32(::GetLastError());
    thread_.Reset(CreateModuleThread(&EventWindow::ThreadProc, this));
    if (!thread_.IsValid()) {
        DWORD error = ::GetLastError();
        KOVA_TRACE_ERROR(kNoTraceSession, L"Script session: the window thread could not be created (error %lu)", error);
        return error ? HRESULT_FROM_WIN32(error) : E_OUTOFMEMORY;
    }
    HANDLE waits[] = {ready_.Get(), thread_.Get()};
    ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (FAILED(startResult_)) Stop(nullptr, 0);
    return startResult_;
}

void EventWindow::Stop(HANDLE gone, DWORD boundMs) {
    if (!thread_.IsValid()) return;
    if (::GetCurrentThreadId() == threadId_) {
        DrainUntilGone(gone, boundMs);
        ::DestroyWindow(window_);
        *leave_ = true;
    } else {
        gone_ = gone;
        boundMs_ = boundMs;
        // An event rather than a posted message: a post can fail when the queue is full.
        ::SetEvent(stop_.Get());
        ::WaitForSingleObject(stopped_.Get(), INFINITE);
    }
    thread_.Reset();
    window_ = nullptr;
}

DWORD WINAPI EventWindow::ThreadProc(void* self) { return static_cast<EventWindow*>(self)->Run(); }

DWORD EventWindow::Run() {
    const bool joined = joinMta_ && SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    // A class of this thread's own: registered and unregistered here, so that sessions on
    // other threads never race for one class, and the DLL leaves no class behind at unload.
    HMODULE module = CurrentModule();
    std::wstring className = L"QuimbelKovaScriptSession-" + std::to_wstring(::GetCurrentThreadId());
    auto endThread = [&] {
        ::UnregisterClassW(className.c_str(), module);
        if (joined) ::CoUninitialize();
    };
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &EventWindow::WindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = className.c_str();
    HWND window = nullptr;
    if (::RegisterClassW(&windowClass)) {
        window = ::CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    }
    if (!window) {
        DWORD error = ::GetLastError();
        KOVA_TRACE_ERROR(kNoTraceSession, L"Script session: its message window could not be created (error %lu)",
                         error);
        startResult_ = error ? HRESULT_FROM_WIN32(error) : E_FAIL;
        endThread();
        ::SetEvent(ready_.Get());
        ::SetEvent(stopped_.Get());
        return 1;
    }
    bool leave = false;  // outlives the object when Stop runs on this thread
    leave_ = &leave;
    threadId_ = ::GetCurrentThreadId();
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = window;
    startResult_ = S_OK;
    ::SetEvent(ready_.Get());

    HANDLE stop = stop_.Get();
    for (bool running = true; running;) {
        DWORD woken = ::MsgWaitForMultipleObjectsEx(1, &stop, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                running = false;
                break;
            }
            ::DispatchMessageW(&msg);
            if (leave) {
                // Stop ran inside that message and destroyed the window: the object is gone.
                endThread();
                return 0;
            }
        }
    }
    DrainUntilGone(gone_, boundMs_);
    ::DestroyWindow(window);
    endThread();
    ::SetEvent(stopped_.Get());  // the last use of `this`
    return 0;
}

void EventWindow::DrainUntilGone(HANDLE gone, DWORD boundMs) {
    const Deadline deadline = Deadline::After(static_cast<int>(boundMs));
    for (;;) {
        TakePendingMessages();
        if (!gone || ::WaitForSingleObject(gone, 0) == WAIT_OBJECT_0) break;
        if (deadline.HasPassed()) {
            KOVA_TRACE_ERROR(kNoTraceSession,
                             L"Script session: the component still held its window after %lu ms; the window goes",
                             boundMs);
            break;
        }
        ::MsgWaitForMultipleObjects(1, &gone, FALSE, deadline.Remaining(), QS_ALLINPUT);
    }
    // What was posted before the component let go of the window, in order.
    TakePendingMessages();
}

void EventWindow::TakePendingMessages() {
    // Unfiltered, so that the wait after it wakes only on new input.
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.hwnd == window_) {
            if (IsSessionMessage(msg.message)) target_->Take(EventFromMessage(msg.message, msg.wParam, msg.lParam));
        } else if (msg.hwnd) {
            ::DispatchMessageW(&msg);  // a window of a sink's, on this thread
        }
    }
}

LRESULT CALLBACK EventWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (IsSessionMessage(message)) {
        auto* self = reinterpret_cast<EventWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        SessionEvent event = EventFromMessage(message, wParam, lParam);  // the string is ours now
        KOVA_TRACE_DEBUG(kNoTraceSession, L"Script session: %ls (%ls) arrived", kova::MessageName(message, L"the application's end"),
                         kova::ReasonName(static_cast<long>(wParam)));
        // The target may call sinks that end the session, and this object with it: nothing of
        // the object is touched after it.
        if (self) self->target_->Take(std::move(event));
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}
