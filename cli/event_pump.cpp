#include "cli/event_pump.h"

#include <oleauto.h>

#include <climits>

#include "QuimbelKovaLib.h"
#include "base/unique_bstr.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "kova_client.h"

namespace {

const wchar_t kWindowClass[] = L"KovaCliCallbackWindow";
// What the object posts to the window when the application ends the session.
constexpr UINT kApplicationEndedMessage = WM_APP + 0x100;

}  // namespace

Deadline DeadlineInSeconds(double seconds) { return seconds > 0 ? StayFor(seconds) : Deadline::Never(); }

Deadline StayFor(const std::optional<double>& seconds) {
    if (!seconds) return Deadline::Never();
    // Rounded to the millisecond; a bound beyond what a deadline holds (24 days) is none.
    const double ms = *seconds * 1000.0 + 0.5;
    return ms < static_cast<double>(INT_MAX) ? Deadline::After(static_cast<int>(ms)) : Deadline::Never();
}

EventPump::EventPump() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &EventPump::WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassW(&windowClass);  // fails harmlessly when a second pump registers it again
    window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, this);
}

EventPump::~EventPump() {
    if (!window_) return;
    ::DestroyWindow(window_);
    // Strings of messages that were posted but never dispatched are ours to free.
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, WM_KOVA_ADAPTER_DISCOVERED, WM_KOVA_DISCONNECTED, PM_REMOVE)) {
        if (msg.message == WM_KOVA_ADAPTER_DISCOVERED || msg.message == WM_KOVA_DISCONNECTED) {
            ::SysFreeString(reinterpret_cast<BSTR>(msg.lParam));
        }
    }
}

LRESULT CALLBACK EventPump::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* pump = reinterpret_cast<EventPump*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (pump && message == kApplicationEndedMessage) {
        pump->applicationEnded_ = true;
        return 0;
    }
    if (!pump || message < WM_KOVA_INITIALIZED || message > WM_KOVA_DISCONNECT_FAILED) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    KovaEvent event;
    event.message = message;
    event.reason = static_cast<long>(wParam);
    if (message == WM_KOVA_ADAPTER_DISCOVERED || message == WM_KOVA_DISCONNECTED) {
        UniqueBstr text;
        text.Reset(reinterpret_cast<BSTR>(lParam));  // ours to free
        event.hasAdapter = true;
        event.adapter = text.Text();
    } else if (message == WM_KOVA_SCAN_COMPLETE) {
        event.hasCount = true;
        event.count = static_cast<long>(lParam);
    }
    pump->queue_.push_back(std::move(event));
    return 0;
}

void EventPump::DispatchWaiting() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

bool EventPump::HandleQueued(const Handler& handler) {
    while (!queue_.empty()) {
        KovaEvent event = std::move(queue_.front());
        queue_.pop_front();
        if (handler(event)) return true;
    }
    return false;
}

WaitEnd EventPump::Pump(const Handler& handler, const Deadline& deadline, const std::vector<HANDLE>& inputs,
                        bool interruptible) {
    for (;;) {
        DispatchWaiting();
        if (HandleQueued(handler)) return WaitEnd::kDone;
        if (applicationEnded_) return WaitEnd::kApplicationEnded;
        if (interruptible && Interrupted()) return WaitEnd::kInterrupted;
        if (deadline.HasPassed()) return WaitEnd::kTimedOut;

        DWORD waitMs = deadline.Remaining();
        Progress* progress = CurrentProgress();
        if (progress && progress->Active() && waitMs > Progress::kTickMs) waitMs = Progress::kTickMs;
        // Once interrupted, the interrupt event stays set: a wait that goes on regardless
        // leaves it out.
        std::vector<HANDLE> handles;
        if (interruptible) handles.push_back(InterruptEvent());
        const DWORD firstInput = static_cast<DWORD>(handles.size());
        handles.insert(handles.end(), inputs.begin(), inputs.end());
        const DWORD count = static_cast<DWORD>(handles.size());
        DWORD woke = ::MsgWaitForMultipleObjects(count, handles.data(), FALSE, waitMs, QS_ALLINPUT);
        if (woke >= WAIT_OBJECT_0 + firstInput && woke < WAIT_OBJECT_0 + count) {
            DispatchWaiting();
            if (HandleQueued(handler)) return WaitEnd::kDone;
            return WaitEnd::kInput;
        }
        if (woke == WAIT_TIMEOUT && progress) progress->Tick();
    }
}

void EventPump::Drain(const Handler& handler) {
    DispatchWaiting();
    HandleQueued(handler);
}

bool EventPump::ListenForApplicationEnd(IUnknown* object) {
    kova::IKovaNotices* notices = nullptr;
    if (!object || FAILED(object->QueryInterface(kova::IID_IKovaNotices, reinterpret_cast<void**>(&notices)))) {
        return false;
    }
    const HRESULT hr = notices->SetApplicationEndedMessage(kApplicationEndedMessage);
    notices->Release();
    return SUCCEEDED(hr);
}
