// kova's commands. The steps that need an open session (status, scan, list, info, connect,
// disconnect) take the client that holds it, so that `shell` runs them one after another on one
// object; the commands of the command line wrap them with Initialize and Shutdown.
#pragma once

#include <string>

#include "cli/component_client.h"
#include "cli/exit_status.h"
#include "cli/kova_object.h"
#include "cli/options.h"
#include "cli/output.h"

// Steps on an initialised session; `command` names their result lines.
ExitStatus StepStatus(ComponentClient& client, const std::string& command);
ExitStatus StepScan(ComponentClient& client, const CommandOptions& options, const std::string& command);
ExitStatus StepList(ComponentClient& client, const CommandOptions& options, const std::string& command);
ExitStatus StepInfo(ComponentClient& client, const CommandOptions& options, const std::string& command);
// Connects and waits for the outcome; the connection stays.
ExitStatus StepConnect(ComponentClient& client, const CommandOptions& options, const std::string& command);
// Disconnects (the session's connected adapter for an empty id) and waits for the outcome.
ExitStatus StepDisconnect(ComponentClient& client, const std::string& adapterId, const std::string& command);

// Commands that need no session.
ExitStatus RunVersion(KovaObject& object, Output& out);
ExitStatus RunScreenMode(KovaObject& object, Output& out, const CommandOptions& options, const std::string& command);
// Commands that open and close one.
ExitStatus RunCheck(ComponentClient& client, KovaObject& object);
ExitStatus RunConnect(ComponentClient& client, const CommandOptions& options);
ExitStatus RunWatch(ComponentClient& client, const CommandOptions& options);
ExitStatus RunShell(ComponentClient& client, KovaObject& object);
