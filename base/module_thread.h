// Threads that run this module's code keep the module loaded until they have left it: the
// thread holds its own reference on the module and ends through FreeLibraryAndExitThread, so
// a client that frees the DLL while a worker still runs does not pull the code from under it.
#pragma once

#include <windows.h>

// Starts `proc(param)` on a new thread (default security and stack size, running at once).
// Returns the thread's handle, owned by the caller, or null when the thread cannot be created.
HANDLE CreateModuleThread(LPTHREAD_START_ROUTINE proc, void* param);

// The module that holds this code: the DLL, or the program that it is linked into. No reference
// is taken.
HMODULE CurrentModule();
