#include "cli/interrupt.h"

#include <string>

namespace {

// Both made once in InstallInterruptHandler, before any handler can run, and never closed: they
// live as long as the process.
HANDLE g_interrupt = nullptr;
HANDLE g_cleanedUp = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
    ::SetEvent(g_interrupt);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // Windows ends the process when this returns (and after about 5 s in any case): give
        // the main thread the time to shut the object down first.
        ::WaitForSingleObject(g_cleanedUp, 4500);
    }
    return TRUE;
}

DWORD WINAPI WaitForTestBreak(void* event) {
    if (::WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0) OnConsoleControl(CTRL_BREAK_EVENT);
    ::CloseHandle(static_cast<HANDLE>(event));
    return 0;
}

// Test-only: Wine 8 without a display gives a process no console, so GenerateConsoleCtrlEvent
// cannot reach it. When KOVA_CLI_TEST_BREAK_EVENT names an event, a thread waits for it and
// calls the same handler as a CTRL_BREAK_EVENT would.
void StartTestBreakTrigger() {
    wchar_t name[256];
    DWORD length = ::GetEnvironmentVariableW(L"KOVA_CLI_TEST_BREAK_EVENT", name, 256);
    if (length == 0 || length >= 256) return;
    HANDLE trigger = ::OpenEventW(SYNCHRONIZE, FALSE, name);
    if (!trigger) return;
    HANDLE thread = ::CreateThread(nullptr, 0, &WaitForTestBreak, trigger, 0, nullptr);
    if (thread) {
        ::CloseHandle(thread);  // it runs until the process ends, like the console's own handler thread
    } else {
        ::CloseHandle(trigger);
    }
}

}  // namespace

void InstallInterruptHandler() {
    if (g_interrupt) return;
    g_interrupt = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_cleanedUp = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    StartTestBreakTrigger();
}

HANDLE InterruptEvent() { return g_interrupt; }

bool Interrupted() { return g_interrupt && ::WaitForSingleObject(g_interrupt, 0) == WAIT_OBJECT_0; }

void NoteCleanedUp() {
    if (g_cleanedUp) ::SetEvent(g_cleanedUp);
}
