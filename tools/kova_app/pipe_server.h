// Serves the command pipe to one client: reads requests, hands them to the connection's state,
// and sends the planned messages when they fall due.
#pragma once

#include <string>

#include "tools/kova_app/request_log.h"
#include "tools/kova_app/scenario.h"

// Process exit codes of the application.
enum AppExitCode {
    kExitDone = 0,
    kExitUsage = 2,
    kExitPipeFailed = 3,
    kExitNoClient = 4,
    kExitInstallFailed = 5,  // /Install or /Uninstall could not change the registry
    kExitChaos = 6,  // the chaos mode's "exit"
};

// Runs the whole life of the pipe `\\.\pipe\<pipeName>`, as the scenario says; gives the exit code.
AppExitCode ServePipe(const std::wstring& pipeName, const Scenario& scenario, RequestLog* log);
