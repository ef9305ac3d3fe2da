// Ctrl+C, Ctrl+Break and closing the console: the console's handler only raises an event; the
// main thread sees it in its waits, shuts the object down and leaves with exit code 5.
#pragma once

#include <windows.h>

// Installs the handler (once, before the object is created).
void InstallInterruptHandler();
// Manual-reset; set once an interrupt came.
HANDLE InterruptEvent();
bool Interrupted();
// Called on the way out, after the object was shut down: a close, log-off or shut-down handler
// that waits for it may now let the process end.
void NoteCleanedUp();
