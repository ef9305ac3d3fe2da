// A point in time on the monotonic tick clock, for waits that must keep their length however
// often they wake.
#pragma once

#include <windows.h>

#include <cstdint>

class Deadline {
public:
    // `ms` from now; a negative value never passes.
    static Deadline After(int ms) {
        Deadline deadline;
        deadline.end_ = ms < 0 ? UINT64_MAX : ::GetTickCount64() + static_cast<uint64_t>(ms);
        return deadline;
    }
    static Deadline Never() { return After(-1); }
    // At the tick `tick` (GetTickCount64's clock).
    static Deadline AtTick(uint64_t tick) {
        Deadline deadline;
        deadline.end_ = tick;
        return deadline;
    }
    // The one of the two that passes first.
    static Deadline Earliest(const Deadline& a, const Deadline& b) { return a.end_ <= b.end_ ? a : b; }
    // `ms` before this one (never before the start of the clock); a deadline that never passes
    // stays so.
    Deadline Before(uint64_t ms) const {
        Deadline deadline;
        deadline.end_ = IsNever() ? end_ : (end_ > ms ? end_ - ms : 0);
        return deadline;
    }

    bool IsNever() const { return end_ == UINT64_MAX; }
    bool HasPassed() const { return !IsNever() && ::GetTickCount64() >= end_; }
    // What is left, for a wait function: INFINITE for a deadline that never passes.
    DWORD Remaining() const {
        if (IsNever()) return INFINITE;
        const uint64_t now = ::GetTickCount64();
        if (now >= end_) return 0;
        const uint64_t left = end_ - now;
        return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
    }

private:
    uint64_t end_ = UINT64_MAX;
};
