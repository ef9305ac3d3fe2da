#include "cli/progress.h"

namespace {

Progress* g_current = nullptr;  // main thread only

}  // namespace

Progress::Progress(bool enabled, const std::wstring& label) : label_(label) {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (enabled && error && error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode)) {
        console_ = error;
        g_current = this;
        Tick();
    }
}

Progress::~Progress() {
    if (!console_) return;
    Clear();
    g_current = nullptr;
}

void Progress::Tick() {
    if (!console_) return;
    static const wchar_t kFrames[] = L"|/-\\";
    Write(L"\r" + label_ + L" " + kFrames[frame_++ % 4]);
    drawn_ = true;
}

void Progress::Clear() {
    if (!console_ || !drawn_) return;
    Write(L"\r" + std::wstring(label_.size() + 2, L' ') + L"\r");
    drawn_ = false;
}

void Progress::Write(const std::wstring& text) {
    DWORD written = 0;
    ::WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

Progress* CurrentProgress() { return g_current; }
