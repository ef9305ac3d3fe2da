// The standard library's strings and containers report a failed allocation as std::bad_alloc.
// Nothing may leave an interface method or a worker thread as an exception: there the failure
// becomes the value that the caller already knows for a resource that could not be obtained.
#pragma once

#include <new>

#include "automation/command_result.h"

template <typename Result, typename Function>
Result OrOnAllocationFailure(Result failure, Function&& function) {
    try {
        return function();
    } catch (const std::bad_alloc&) {
        return failure;
    }
}

// A command that cannot allocate has failed as if unanswered: a worker still posts its one
// outcome. The cause stays empty, since it could not be allocated either.
template <typename Function>
CommandOutcome GuardedCommand(Function&& function) {
    try {
        return function();
    } catch (const std::bad_alloc&) {
        CommandOutcome failed;
        failed.result = CR_NO_RESPONSE;
        return failed;
    }
}
