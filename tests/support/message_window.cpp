#include "tests/support/message_window.h"

#include <oleauto.h>

namespace {

const wchar_t kClassName[] = L"KovaTestMessageWindow";

bool CarriesString(UINT message) { return message == 0x9002 || message == 0x9007; }

}  // namespace

MessageWindow::MessageWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &MessageWindow::WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    ::RegisterClassW(&windowClass);  // fails harmlessly when already registered
    window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, this);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageWindow::~MessageWindow() {
    Destroy();
    // Free the strings of messages still queued for the destroyed window's thread.
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0x9000, 0x9008, PM_REMOVE)) {
        if (CarriesString(msg.message) && msg.lParam) ::SysFreeString(reinterpret_cast<BSTR>(msg.lParam));
    }
}

void MessageWindow::Destroy() {
    if (window_) ::DestroyWindow(window_);
    window_ = nullptr;
}

LRESULT CALLBACK MessageWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<MessageWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && ((message >= 0x9000 && message <= 0x9008) || (self->extra_ != 0 && message == self->extra_))) {
        PostedMessage posted{message, wParam, lParam, {}};
        if (CarriesString(message) && lParam) {
            BSTR text = reinterpret_cast<BSTR>(lParam);
            posted.text.assign(text, ::SysStringLen(text));
            ::SysFreeString(text);  // the receiver owns it
        }
        self->messages_.push_back(posted);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool PumpThreadMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        // What is queued already is dispatched first, so that a pump of 0 ms takes it too.
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (done()) return true;
        const DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= timeoutMs) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
    }
}

bool MessageWindow::PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    return PumpThreadMessagesUntil(done, timeoutMs);
}

bool MessageWindow::PumpUntilState(const std::function<bool()>& holds, DWORD timeoutMs) {
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        PumpQueued();
        if (holds()) return true;
        if (::GetTickCount64() - start >= timeoutMs) return holds();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
}

bool MessageWindow::WaitFor(UINT message, DWORD timeoutMs) {
    return PumpUntil([&] { return Count(message) > 0; }, timeoutMs);
}

void MessageWindow::PumpFor(DWORD milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
}

void MessageWindow::PumpQueued() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

size_t MessageWindow::Count(UINT message) const {
    size_t count = 0;
    for (const auto& posted : messages_) count += posted.message == message;
    return count;
}

const PostedMessage* MessageWindow::Last(UINT message) const {
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (it->message == message) return &*it;
    }
    return nullptr;
}

std::vector<UINT> MessageWindow::Sequence() const {
    std::vector<UINT> sequence;
    for (const PostedMessage& m : messages_) sequence.push_back(m.message);
    return sequence;
}

std::vector<Outcome> MessageWindow::Outcomes() const {
    std::vector<Outcome> outcomes;
    for (const PostedMessage& m : messages_) outcomes.emplace_back(m.message, m.wParam);
    return outcomes;
}
