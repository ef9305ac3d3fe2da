#include "base/failure_cause.h"

#include <cstdarg>
#include <cwchar>

#include "base/thread_slot.h"

namespace {

constexpr size_t kCauseUnits = 512;

// A cause lives from the failure to the place that takes it, in a buffer of the thread's own.
ThreadSlot g_causeSlot;

wchar_t* CauseBuffer() { return static_cast<wchar_t*>(g_causeSlot.Get()); }

}  // namespace

void NoteFailureCause(const wchar_t* format, ...) {
    const DWORD error = ::GetLastError();
    wchar_t* buffer = CauseBuffer();
    if (!buffer) {
        buffer = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, kCauseUnits * sizeof(wchar_t)));
        if (buffer && !g_causeSlot.Set(buffer)) {
            ::HeapFree(::GetProcessHeap(), 0, buffer);
            buffer = nullptr;
        }
    }
    if (buffer) {
        va_list args;
        va_start(args, format);
        int written = vswprintf(buffer, kCauseUnits, format, args);
        va_end(args);
        if (written < 0) buffer[kCauseUnits - 1] = L'\0';  // cut, not lost
    }
    ::SetLastError(error);
}

std::wstring TakeFailureCause() {
    wchar_t* buffer = CauseBuffer();
    if (!buffer) return std::wstring();
    std::wstring cause;
    try {
        cause = buffer;
    } catch (...) {
        // Out of memory: the cause is lost, the buffer is not.
    }
    ClearFailureCause();
    return cause;
}

void ClearFailureCause() {
    const DWORD error = ::GetLastError();
    if (wchar_t* buffer = CauseBuffer()) {
        g_causeSlot.Set(nullptr);
        ::HeapFree(::GetProcessHeap(), 0, buffer);
    }
    ::SetLastError(error);
}
