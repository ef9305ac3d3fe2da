#include "base/trace_log.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>

// First cut: debugger output only. The file and standard-error sinks, levels and rolling
// come with the diagnostics work.
namespace {

std::atomic<TraceSession> g_lastSession{0};

}  // namespace

TraceSession TakeTraceSessionNumber() { return ++g_lastSession; }

bool TraceEnabled(TraceLevel level) { return level == TraceLevel::Error && ::IsDebuggerPresent(); }

void TraceLine(TraceLevel level, TraceSession session, const wchar_t* format, ...) {
    if (!TraceEnabled(level)) return;
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    vswprintf(text, sizeof(text) / sizeof(text[0]), format, args);
    va_end(args);
    ::OutputDebugStringW(text);
}
