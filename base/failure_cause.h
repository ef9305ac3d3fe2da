// The cause of the most recent failure on this thread, in one sentence ("CONNECT answered
// ERROR/ADAPTERNOTFOUND", "CreateProcessW failed with error 2"). It is noted where a failure is
// found, deep in the channel or the host code, and taken where the failure is mapped to a code
// for the client: for the error line of the log and the error information's description.
// Like GetLastError: per thread, the last note wins, and taking it clears it.
#pragma once

#include <string>

// printf form, wide (%ls for wide strings, %lu for DWORD).
void NoteFailureCause(const wchar_t* format, ...);
// The noted cause, empty when none; clears it.
std::wstring TakeFailureCause();
void ClearFailureCause();
