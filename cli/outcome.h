// What a step or a command comes to: the exit status it stands for and the result line that
// reports it.
#pragma once

#include <utility>

#include "cli/exit_status.h"
#include "cli/output.h"

struct Outcome {
    ExitStatus status = kExitSuccess;
    Result result{""};

    bool Succeeded() const { return status == kExitSuccess; }
};

inline Outcome Succeeded(Result result) { return {kExitSuccess, std::move(result)}; }
inline Outcome Failed(ExitStatus status, Result result) {
    result.ok = false;
    return {status, std::move(result)};
}
