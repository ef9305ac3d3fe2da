#include "base/failure_cause.h"

#include <cstdarg>
#include <cwchar>

namespace {

// A plain array: nothing to construct or destroy when a thread starts or ends, so a thread of
// the client that outlives the DLL owes it no clean-up.
constexpr size_t kCauseUnits = 512;
thread_local wchar_t t_cause[kCauseUnits];

}  // namespace

void NoteFailureCause(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int written = vswprintf(t_cause, kCauseUnits, format, args);
    va_end(args);
    if (written < 0) t_cause[kCauseUnits - 1] = L'\0';  // cut, not lost
}

std::wstring TakeFailureCause() {
    std::wstring cause(t_cause);
    t_cause[0] = L'\0';
    return cause;
}

void ClearFailureCause() { t_cause[0] = L'\0'; }
