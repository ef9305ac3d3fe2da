// The component's trace log. Lines go to OutputDebugStringW when a debugger or listener is
// attached, and to a file (or standard error) when the user asks for one:
//   QUIMBEL_KOVA_LOG = <file path> | stderr        (or HKCU\Software\Quimbel\KovaExtensions, LogFile)
//   QUIMBEL_KOVA_LOG_LEVEL = error | debug          (or LogLevel)
// Errors are written whenever logging is on; debug adds request and response texts and state
// changes. Logging never changes a result and never blocks a caller for long.
#pragma once

#include <windows.h>

enum class TraceLevel { Error, Debug };

// A session number: taken from a process-wide counter at each pipe open (from 1). 0 means
// "outside a session" and is written as "-".
using TraceSession = unsigned long;
constexpr TraceSession kNoTraceSession = 0;
TraceSession TakeTraceSessionNumber();

// Whether a line of `level` would go anywhere; callers use it to skip building costly texts.
bool TraceEnabled(TraceLevel level);

// One line: a sentence in printf form (wide; %ls for wide strings, %lu for DWORD).
void TraceLine(TraceLevel level, TraceSession session, const wchar_t* format, ...);

#define KOVA_TRACE_ERROR(session, ...) TraceLine(TraceLevel::Error, (session), __VA_ARGS__)
#define KOVA_TRACE_DEBUG(session, ...)                                                  \
    do {                                                                                \
        if (TraceEnabled(TraceLevel::Debug)) TraceLine(TraceLevel::Debug, (session), __VA_ARGS__); \
    } while (0)
