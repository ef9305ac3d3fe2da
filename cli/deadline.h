// A point in time on the monotonic clock, or never: how long kova's own waits may last.
#pragma once

#include <windows.h>

class Deadline {
public:
    static Deadline Never() { return Deadline(); }
    // Seconds from now; 0 or less means never.
    static Deadline After(double seconds) {
        Deadline deadline;
        if (seconds > 0) {
            deadline.never_ = false;
            deadline.end_ = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000.0 + 0.5);
        }
        return deadline;
    }
    // The earlier of two.
    Deadline Or(const Deadline& other) const {
        if (never_) return other;
        if (other.never_) return *this;
        return end_ <= other.end_ ? *this : other;
    }

    bool IsNever() const { return never_; }
    // Milliseconds left, INFINITE for never, 0 once passed.
    DWORD RemainingMs() const {
        if (never_) return INFINITE;
        ULONGLONG now = ::GetTickCount64();
        if (now >= end_) return 0;
        ULONGLONG left = end_ - now;
        return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
    }
    bool Passed() const { return !never_ && ::GetTickCount64() >= end_; }

private:
    Deadline() = default;
    bool never_ = true;
    ULONGLONG end_ = 0;
};
