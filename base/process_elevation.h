// Whether this process runs with an administrator's full rights (TokenElevation): what the
// unelevated side of the same account can write (its environment, HKEY_CURRENT_USER) must not
// steer such a process.
#pragma once

#include <windows.h>

// Asked of the process token once; an elevation that cannot be read counts as elevated.
bool ProcessIsElevated();

// Tests: 1 makes the process count as elevated, 0 as not, -1 asks the token again.
void SetProcessElevationForTesting(int elevated);
