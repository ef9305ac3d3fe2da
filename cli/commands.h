// kova's commands. The steps that need an open session (status, scan, list, info, connect,
// disconnect) take the client that holds it, so that `shell` runs them one after another on one
// object; the commands of the command line wrap them with Initialize and Shutdown. Steps return
// their outcome without printing it: `shell` prints it at once, a command as its last line.
#pragma once

#include <functional>
#include <string>

#include "cli/component_client.h"
#include "cli/kova_object.h"
#include "cli/options.h"
#include "cli/outcome.h"
#include "cli/output.h"

// Steps on an initialised session; `command` names their result lines.
Outcome StepStatus(ComponentClient& client, const std::string& command);
Outcome StepScan(ComponentClient& client, const CommandOptions& options, const std::string& command);
Outcome StepList(ComponentClient& client, const CommandOptions& options, const std::string& command);
Outcome StepInfo(ComponentClient& client, const CommandOptions& options, const std::string& command);
// Connects and waits for the outcome; the connection stays.
Outcome StepConnect(ComponentClient& client, const CommandOptions& options, const std::string& command);
// Disconnects (the session's connected adapter for an empty id) and waits for the outcome.
Outcome StepDisconnect(ComponentClient& client, const std::string& adapterId, const std::string& command);

// Commands that need no session.
Outcome RunVersion(KovaObject& object);
Outcome RunScreenMode(KovaObject& object, const CommandOptions& options, const std::string& command);
// Commands that open and close one: they print their steps as they go and return the command's
// own outcome, which comes after the Shutdown.
Outcome RunCheck(ComponentClient& client, KovaObject& object);
Outcome RunConnect(ComponentClient& client, const CommandOptions& options);
Outcome RunWatch(ComponentClient& client, const CommandOptions& options);
Outcome RunShell(ComponentClient& client, KovaObject& object);
// Initialize, one step, Shutdown.
Outcome RunSessionStep(ComponentClient& client, const std::string& command, const std::function<Outcome()>& step);

// A command's outcome after its Shutdown: a Shutdown that failed fails a command that had not.
Outcome Concluded(Outcome outcome, const Outcome& shutdown);
