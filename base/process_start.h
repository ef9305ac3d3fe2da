// Starting a process, with one workaround for Wine.
//
// Wine 8 now and then ends a new process before its first thread reaches the process's
// initialisation, and CreateProcessW then fails with ERROR_INTERNAL_ERROR. Measured with programs
// that only start copies of a trivial program, four at a time on two cores: 3 of 18 000 64-bit
// starts, 0 of 12 000 32-bit ones, with no line from Wine on any output. Nothing of the new
// process has run, so it is started again. Windows does not fail a start so.
#pragma once

#include <windows.h>

#include <string>

// CreateProcessW(applicationName, commandLine, no security attributes, inheritHandles,
// creationFlags, the caller's environment, currentDirectory (null: the caller's), startup,
// created), started again up to twice after ERROR_INTERNAL_ERROR; `restarts` counts those. The
// error of the last try stays in GetLastError.
BOOL StartProcess(const wchar_t* applicationName, const std::wstring& commandLine, BOOL inheritHandles,
                  DWORD creationFlags, const wchar_t* currentDirectory, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& created, int& restarts);
