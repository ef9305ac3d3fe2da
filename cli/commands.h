// kova's commands. The steps that need an open session (status, scan, list, info, connect,
// disconnect) take one, so that `shell` runs them one after another on one object; the
// commands of the command line wrap them with Initialize and Shutdown.
#pragma once

#include <string>

#include "cli/exit_status.h"
#include "cli/kova_object.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/session.h"

// Steps on an initialised session; `command` names their result lines.
ExitStatus StepStatus(KovaSession& session, const std::string& command);
ExitStatus StepScan(KovaSession& session, const CommandOptions& options, const std::string& command);
ExitStatus StepList(KovaSession& session, const CommandOptions& options, const std::string& command);
ExitStatus StepInfo(KovaSession& session, const CommandOptions& options, const std::string& command);
// Connects and waits for the outcome; the connection stays.
ExitStatus StepConnect(KovaSession& session, const CommandOptions& options, const std::string& command);
// Disconnects (the session's connected adapter for an empty id) and waits for the outcome.
ExitStatus StepDisconnect(KovaSession& session, const std::string& adapterId, const std::string& command);

// Commands that need no session.
ExitStatus RunVersion(KovaObject& object, Output& out);
ExitStatus RunScreenMode(KovaObject& object, Output& out, const CommandOptions& options, const std::string& command);
// Commands that open and close one.
ExitStatus RunCheck(KovaSession& session, KovaObject& object);
ExitStatus RunConnect(KovaSession& session, const CommandOptions& options);
ExitStatus RunWatch(KovaSession& session, const CommandOptions& options);
ExitStatus RunShell(KovaSession& session, KovaObject& object);
