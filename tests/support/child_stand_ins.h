// The stand-in applications (KovaApp.exe) that this process started, and a wait for their end
// that wakes on their process handles.
#pragma once

#include <windows.h>

#include <vector>

#include "base/unique_resource.h"

class MessageWindow;

// Those that still run, each opened for waiting on.
std::vector<UniqueHandle> RunningChildStandIns();

// Waits until none runs any more; one started during the wait is waited for too. With a window,
// the thread's messages are dispatched meanwhile. False when one still runs after `timeoutMs`.
bool WaitForChildStandInsToEnd(DWORD timeoutMs, MessageWindow* window = nullptr);
