// Starting a test's child process. Wine 8 now and then ends a new process before it runs any of
// its code (its first thread never reaches the process's initialisation) and reports
// ERROR_INTERNAL_ERROR from CreateProcessW. Measured with programs that only start copies of a
// trivial program, four at a time on two cores: 3 of 18 000 64-bit starts, 0 of 12 000 32-bit
// ones, with no line from Wine on any output. Windows reports no such thing. Since nothing of the child ran, it is started again; each time
// says so on standard error, so the runs where it happened can be told.
#pragma once

#include <windows.h>

#include <string>

// CreateProcessW with the same arguments (no application name: the command line names it),
// started again up to twice after ERROR_INTERNAL_ERROR. The error of the last try stays in
// GetLastError.
BOOL StartProcess(std::wstring commandLine, BOOL inheritHandles, DWORD creationFlags, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& created);
