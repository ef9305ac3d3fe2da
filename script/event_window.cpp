#include "script/event_window.h"

#include <string>

#include "base/module_thread.h"
#include "base/trace_log.h"
#include "kova_client.h"

namespace {

bool IsComponentMessage(UINT message) { return message >= WM_KOVA_INITIALIZED && message <= WM_KOVA_DISCONNECT_FAILED; }

HMODULE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

HRESULT EventWindow::Start() {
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
    if (FAILED(startResult_)) Stop();
    return startResult_;
}

void EventWindow::Stop() {
    if (!thread_.IsValid()) return;
    // An event rather than a posted message: a post can fail when the queue is full.
    ::SetEvent(stop_.Get());
    ::WaitForSingleObject(stopped_.Get(), INFINITE);
    thread_.Reset();
    window_ = nullptr;
}

DWORD WINAPI EventWindow::ThreadProc(void* self) { return static_cast<EventWindow*>(self)->Run(); }

DWORD EventWindow::Run() {
    // A class of this thread's own: registered and unregistered here, so that sessions on
    // other threads never race for one class, and the DLL leaves no class behind at unload.
    HMODULE module = ThisModule();
    std::wstring className = L"QuimbelKovaScriptSession-" + std::to_wstring(::GetCurrentThreadId());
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
        ::UnregisterClassW(className.c_str(), module);
        ::SetEvent(ready_.Get());
        ::SetEvent(stopped_.Get());
        return 1;
    }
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
        }
    }
    // What was posted before the stop goes into the queue while the window still exists:
    // destroying a window discards what is still queued for it.
    TakePendingMessages();
    ::DestroyWindow(window);
    ::UnregisterClassW(className.c_str(), module);
    ::SetEvent(stopped_.Get());  // the last use of `this`
    return 0;
}

void EventWindow::TakePendingMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, window_, WM_KOVA_INITIALIZED, WM_KOVA_DISCONNECT_FAILED, PM_REMOVE)) {
        queue_->Push(EventFromMessage(msg.message, msg.wParam, msg.lParam));
    }
}

LRESULT CALLBACK EventWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (IsComponentMessage(message)) {
        auto* self = reinterpret_cast<EventWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        SessionEvent event = EventFromMessage(message, wParam, lParam);  // the string is ours now
        KOVA_TRACE_DEBUG(kNoTraceSession, L"Script session: %ls (%ls) queued as an event", kova::MessageName(message),
                         kova::ReasonName(static_cast<long>(wParam)));
        if (self) self->queue_->Push(std::move(event));
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}
