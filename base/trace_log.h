// The component's trace log. Lines go to OutputDebugStringW when a debugger or listener is
// attached, and to a file (or standard error) when the user, or in an elevated process the
// machine policy, asks for one (base/trace_settings.h):
//   QUIMBEL_KOVA_LOG = <file>.log | stderr         (or LogFile)
//   QUIMBEL_KOVA_LOG_LEVEL = error | debug          (or LogLevel)
// Errors are written whenever logging is on; debug adds request and response texts and state
// changes. Logging never changes a result (nor the thread's last error) and never blocks a
// caller for long: a line that cannot be written at once is dropped, and counted.
//
// A line: "2026-12-23T16:23:20.123Z pid 1234 tid 5678 session 3 ERROR <one sentence>", the time
// in UTC, the session "-" outside a session. Files are UTF-8, capped, and only the log's own
// are written (base/trace_file.h). Control characters of a sentence are written as escapes;
// callers put a text from outside in QuotedForLog (base/escaped_text.h).
//
// The settings (base/trace_settings.h) are read at the first line of the process and again at
// each RefreshTraceSettings, which the component calls at every Initialize: a long-running
// client picks up a changed setting with its next session, and a line costs no registry read.
#pragma once

#include <windows.h>

enum class TraceLevel { Error, Debug };

// A session number: taken from a process-wide counter at each pipe open (from 1). 0 means
// "outside a session" and is written as "-".
using TraceSession = unsigned long;
constexpr TraceSession kNoTraceSession = 0;
TraceSession TakeTraceSessionNumber();

// Reads the settings again; a changed file or level applies from the next line on.
void RefreshTraceSettings();

// Whether a line of `level` would go anywhere; callers use it to skip building costly texts.
bool TraceEnabled(TraceLevel level);

// One line: a sentence in printf form (wide; %ls for wide strings, %lu for DWORD).
void TraceLine(TraceLevel level, TraceSession session, const wchar_t* format, ...);

#define KOVA_TRACE_ERROR(session, ...) TraceLine(TraceLevel::Error, (session), __VA_ARGS__)
#define KOVA_TRACE_DEBUG(session, ...)                                                  \
    do {                                                                                \
        if (TraceEnabled(TraceLevel::Debug)) TraceLine(TraceLevel::Debug, (session), __VA_ARGS__); \
    } while (0)
