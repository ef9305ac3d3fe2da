// The programs that a test's process started, found by their parent's id: the stand-in
// applications that the component launched, for instance.
#pragma once

#include <windows.h>

#include <vector>

// The ids of the processes running `exeName` that `parent` started and that still run.
std::vector<DWORD> ChildProcesses(DWORD parent, const wchar_t* exeName);
// Ends them at once, as a crash would, and waits for their end. False when there was none or
// one did not end.
bool TerminateChildProcesses(DWORD parent, const wchar_t* exeName);
