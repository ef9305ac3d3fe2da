// A fault of our own: something that the code's own rules say cannot happen. It is written as
// an error line that says so ("... cannot happen ..."), and a process that wants to hear of it
// at once (a test program) installs a handler; without one, a debug build stops at an assertion.
#pragma once

#include "base/trace_log.h"

using InternalFaultHandler = void (*)(const wchar_t* what);

// The handler of the whole process (null: none). Install it before any object exists.
void SetInternalFaultHandler(InternalFaultHandler handler);

// `what` says what cannot happen, in one sentence that contains "cannot happen".
void ReportInternalFault(TraceSession session, const wchar_t* what);
