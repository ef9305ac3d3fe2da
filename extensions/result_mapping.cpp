/*
 * Translates a command result by plain switch lookup, keeping no state, into the client's return
 * code or its reason code. The two switches are independent, so a new result needs a case in each,
 * or it ends in that switch's internal error.
 */
#include "extensions/result_mapping.h"

ReturnCode ReturnFromResult(CommandResult result) {
    switch (result) {
    case RE_ALREADY_STARTED: return E_ALREADY_INITIALIZED;
    case RE_CONNECTION_ALREADY_ESTABLISHED: return E_CONNECTED;
    case RE_CLIENT_NOT_CONNECTED: return E_NOT_CONNECTED;
    case RE_ADAPTER_NOT_FOUND: return E_ADAPTER_NOT_FOUND;
    case RE_SCAN_IN_PROGRESS: return E_SCAN_IN_PROGRESS;
    case RE_NOT_INITIALIZED: return E_NOT_INITIALIZED;
    case RE_UNABLE_TO_START_SCAN: return E_UNABLE_TO_START_SCAN;
    case RE_NO_DEFAULT_ADAPTER: return E_NO_DEFAULT_ADAPTER;
    case CR_OPERATION_FAILED: return E_KOVA_APPLICATION_ERROR;
    // Catches results without a case, RE_SUCCESS among them: a success passed here would come back
    // as E_INTERNAL_ERROR.
    default: return E_INTERNAL_ERROR;
    }
}

ReasonCode ReasonFromResult(CommandResult result) {
    switch (result) {
    case RE_CONNECTION_ALREADY_ESTABLISHED: return RC_ALREADY_CONNECTED;
    case RE_CLIENT_NOT_CONNECTED: return RC_NOT_CONNECTED;
    case RE_ADAPTER_NOT_FOUND: return RC_ADAPTER_NOT_FOUND;
    case RE_SCAN_IN_PROGRESS: return RC_SCAN_IN_PROGRESS;
    case RE_UNABLE_TO_START_SCAN: return RC_UNABLE_TO_START_SCAN;
    case RE_NO_DEFAULT_ADAPTER: return RC_NO_DEFAULT_ADAPTER;
    case CR_OPERATION_FAILED: return RC_KOVA_APPLICATION_ERROR;
    // RE_ALREADY_STARTED and RE_NOT_INITIALIZED have return codes of their own but no reason.
    default: return RC_INTERNAL_ERROR;
    }
}
