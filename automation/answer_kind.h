// Which requests a RESPONSE can answer, judged by its result fields alone. The protocol carries
// no request number, but three kinds of request are answered with fields that no other kind
// gets: STATUS with its status fields, GETADAPTERLIST with "AdapterIds", GETADAPTERINFO with
// "Value". A RESPONSE that carries one kind's fields is never the answer of another kind.
#pragma once

#include "automation/automation_message.h"

enum class AnswerKind {
    kPlain,        // START, SCAN, CONNECT, DISCONNECT, SHUTDOWN: no result fields
    kStatus,       // STATUS
    kAdapterList,  // GETADAPTERLIST
    kAdapterInfo,  // GETADAPTERINFO
    kAny,          // a request the transport cannot judge (its own tests write any text)
};

// The kind of answer that a request of `type` gets.
AnswerKind AnswerKindOf(MessageType type);

// Whether `response` (a valid RESPONSE) can be the answer of a request of `kind`: it carries no
// result field of another kind. A RESPONSE without result fields (an error, a bare success)
// can answer every kind.
bool CanAnswer(AnswerKind kind, const AutomationMessage& response);
