// Starting a test's child process: base/process_start.h's StartProcess (which starts a process
// again when Wine ended it before it ran), saying so on standard error each time, so that the
// runs where it happened can be told.
#pragma once

#include <windows.h>

#include <string>

// StartProcess with an application name (null: the command line names the program).
BOOL StartProcess(const wchar_t* applicationName, const std::wstring& commandLine, BOOL inheritHandles,
                  DWORD creationFlags, STARTUPINFOW& startup, PROCESS_INFORMATION& created);
// StartProcess with no application name: the command line names the program.
BOOL StartProcess(const std::wstring& commandLine, BOOL inheritHandles, DWORD creationFlags, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& created);
