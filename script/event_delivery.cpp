#include "script/event_delivery.h"

#include <cwchar>
#include <new>
#include <utility>

#include "base/module_thread.h"
#include "base/srw_lock.h"

namespace {

// Posted to the delivery's window when events are waiting.
constexpr UINT kWakeMessage = WM_APP + 1;

}  // namespace

HRESULT EventDelivery::Start(bool onThisThread) {
    {
        ExclusiveLock lock(lock_);
        open_ = true;
    }
    windowed_ = onThisThread;
    if (!onThisThread) return S_OK;
    // A class of this delivery's own, unregistered when its window goes: the DLL leaves no
    // class behind at unload.
    wchar_t name[64];
    std::swprintf(name, 64, L"QuimbelKovaScriptEvents-%p", static_cast<void*>(this));
    className_ = name;
    HMODULE module = CurrentModule();
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &EventDelivery::WindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = className_.c_str();
    if (!::RegisterClassW(&windowClass)) return HRESULT_FROM_WIN32(::GetLastError());
    HWND window = ::CreateWindowExW(0, className_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (!window) {
        const DWORD error = ::GetLastError();
        ::UnregisterClassW(className_.c_str(), module);
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ExclusiveLock lock(lock_);
    window_ = window;
    windowThread_ = ::GetCurrentThreadId();
    return S_OK;
}

bool EventDelivery::IsOpen() const {
    ExclusiveLock lock(lock_);
    return open_;
}

void EventDelivery::Push(SessionEvent event) {
    HWND wake = nullptr;
    {
        ExclusiveLock lock(lock_);
        if (!open_) return;
        try {
            pending_.push_back(std::move(event));
        } catch (const std::bad_alloc&) {
            return;  // the event is lost; its string goes with it
        }
        if (windowed_ && !wakePosted_) {
            wakePosted_ = true;
            wake = window_;
        }
    }
    if (!windowed_) {
        Drain();
        return;
    }
    if (wake && !::PostMessageW(wake, kWakeMessage, 0, 0)) {
        // The thread's queue is full: the next event's wake-up takes this one along.
        ExclusiveLock lock(lock_);
        wakePosted_ = false;
    }
}

void EventDelivery::Drain() {
    if (draining_) return;  // a sink pumps messages inside its call: the outer drain goes on
    draining_ = true;
    // The session is held for each event, so that a sink that lets it go ends the delivery
    // with that event.
    while (client_->TryHold()) {
        SessionEvent event;
        bool taken = false;
        {
            ExclusiveLock lock(lock_);
            taken = open_ && !pending_.empty();
            if (taken) {
                event = std::move(pending_.front());
                pending_.pop_front();
            } else {
                wakePosted_ = false;
            }
        }
        if (taken) client_->Deliver(std::move(event));
        if (!client_->Unhold()) return;  // the session is gone, and this object with it
        if (!taken) break;
    }
    draining_ = false;
}

void EventDelivery::Close() {
    std::deque<SessionEvent> dropped;  // freed after the lock
    HWND window = nullptr;
    {
        ExclusiveLock lock(lock_);
        open_ = false;
        dropped.swap(pending_);
        window = std::exchange(window_, nullptr);
    }
    if (!window) return;
    if (::GetCurrentThreadId() == windowThread_) {
        ::DestroyWindow(window);
        ::UnregisterClassW(className_.c_str(), CurrentModule());
    } else {
        // Released on another thread than the apartment's own, against COM's rules: only the
        // window's thread can destroy it, so the window is told to close and calls nothing of
        // this object any more. Its class then stays registered.
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
}

LRESULT CALLBACK EventDelivery::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kWakeMessage) {
        if (auto* self = reinterpret_cast<EventDelivery*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) self->Drain();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}
