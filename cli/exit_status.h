// The process exit codes of kova, as `kova --help` documents them.
#pragma once

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitUsage = 1,          // bad arguments; the usage is printed
    kExitNotInstalled = 2,   // the Kova application is not installed or not supported
    kExitFailure = 3,        // the component or the application reported a failure (its code is printed)
    kExitTimedOut = 4,       // kova's own --timeout ran out
    kExitInterrupted = 5,    // Ctrl+C, Ctrl+Break or the console closed; the object was shut down
};

// The first failure of several steps decides, so a later success never hides it.
inline ExitStatus FirstFailure(ExitStatus sofar, ExitStatus next) { return sofar != kExitSuccess ? sofar : next; }
