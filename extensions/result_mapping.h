// The two fixed tables that turn a failed command's result into what the client sees: a
// ReturnCode for a method that fails at once, a ReasonCode for a worker that posts a failure.
// Applied only to results other than RE_SUCCESS.
#pragma once

#include "QuimbelKovaLib.h"
#include "automation/command_result.h"

ReturnCode ReturnFromResult(CommandResult result);
ReasonCode ReasonFromResult(CommandResult result);
