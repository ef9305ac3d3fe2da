// The result of every command operation of the automation channel, and the record that STATUS
// fills.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "automation/automation_message.h"

// A ResponseError value (0 is success, 1 to 13 an error the application reported), or one of
// the channel's own codes below.
using CommandResult = int32_t;

enum ChannelResult : CommandResult {
    CR_NOT_STARTED = 14,       // the command needs a started session; nothing was sent
    // 15 is not used.
    CR_NO_RESPONSE = 16,       // not written, no usable RESPONSE, or no deciding notification
    CR_OPERATION_FAILED = 17,  // the application reported that the operation failed
    CR_PIPE_UNAVAILABLE = 18,  // the command pipe could not be opened
};

// What a command came to: its result, and on failure the cause in one sentence ("no answer to
// STATUS within 60000 ms", "CONNECT answered ERROR/ADAPTERNOTFOUND").
struct CommandOutcome {
    CommandResult result = RE_SUCCESS;
    std::wstring cause;
    // The application ended the session (its pipe broke) before the command could end: known
    // from the session itself, which records it before it wakes anyone.
    bool broken = false;

    bool Succeeded() const { return result == RE_SUCCESS; }
    static CommandOutcome Failure(CommandResult result, std::wstring cause, bool broken = false) {
        CommandOutcome outcome;
        outcome.result = result;
        outcome.cause = std::move(cause);
        outcome.broken = broken;
        return outcome;
    }
};

struct HostStatus {
    bool StatusConnected = false;
    std::wstring ConnectedAdapterId;
    bool AppMinimized = false;
    float MessageVersion = 0.0f;
    bool ClientConnected = false;
    std::wstring DefaultAdapterId;
};
