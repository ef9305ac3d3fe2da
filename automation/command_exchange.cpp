// The exchange that every command shares: one request, its RESPONSE, and for the commands whose
// outcome comes later, up to two rounds of waiting for the deciding notification. Every step
// waits in the session in which the command began, and ends when that session ends (or, for an
// ordinary command, when it begins to close).
#include <string>

#include "automation/automation_channel.h"
#include "base/escaped_text.h"
#include "base/format_text.h"

namespace {

// The request word of a serialised message ("CONNECT" of "CONNECT:SessionId=1").
std::wstring WordOf(const std::wstring& text) { return text.substr(0, text.find(L':')); }

// The value of `key` as the text carries it, for the cause ("ERROR/ADAPTERNOTFOUND").
std::wstring RawField(const std::wstring& text, const wchar_t* key) {
    const std::wstring wanted = std::wstring(key) + L"=";
    size_t at = text.find(L':');
    while (at != std::wstring::npos) {
        ++at;
        if (text.compare(at, wanted.size(), wanted) == 0) {
            const size_t end = text.find(L',', at);
            return text.substr(at + wanted.size(), end == std::wstring::npos ? std::wstring::npos : end - at - wanted.size());
        }
        at = text.find(L',', at);
    }
    return std::wstring();
}

// Holds the session's exchange turn from the write through the answer's wait: one request is
// answered at a time, and an ordinary one is written only while no answer is owed to a caller
// that gave up (automation/pipe_session.h).
class ExchangeTurn {
public:
    ExchangeTurn(PipeSession& session, const Deadline& writeBy, ExchangeRole role, std::wstring* owedWord)
        : session_(session), waited_(session.TakeTurn(writeBy, role, owedWord)) {}
    ~ExchangeTurn() {
        if (Taken()) session_.GiveTurn();
    }
    bool Taken() const { return waited_ == WaitResult::kArrived; }
    WaitResult Waited() const { return waited_; }
    ExchangeTurn(const ExchangeTurn&) = delete;
    ExchangeTurn& operator=(const ExchangeTurn&) = delete;

private:
    PipeSession& session_;
    WaitResult waited_;
};

// What must be left of a request's time for it to be written once it has its turn: half of it,
// and never more than a second (the application answers in well under that).
DWORD MinimumAnswerWindowMs(int timeoutMs) {
    if (timeoutMs < 0) return 0;
    const DWORD half = static_cast<DWORD>(timeoutMs) / 2;
    return half < 1000 ? half : 1000;
}

// Why an exchange's session stopped its waits.
const wchar_t* StopReason(const PipeSession& session) {
    return session.HasEnded() ? L"the session ended" : L"the session was closing";
}

}  // namespace

AutomationChannel::Exchange AutomationChannel::Prepare(const SessionRef& session, const AutomationMessage& request,
                                                       int responseTimeoutMs, ExchangeRole role) const {
    Exchange exchange;
    exchange.session = session;
    exchange.role = role;
    exchange.deadline = Deadline::After(responseTimeoutMs);
    exchange.timeoutMs = responseTimeoutMs;
    exchange.word = WordOf(request.Serialize());
    exchange.kind = AnswerKindOf(request.GetType());
    return exchange;
}

CommandOutcome AutomationChannel::Failed(const Exchange& exchange, CommandResult result, std::wstring cause) {
    return CommandOutcome::Failure(result, std::move(cause), exchange.session && exchange.session->EndedByBreak());
}

CommandOutcome AutomationChannel::Transact(const Exchange& exchange, const AutomationMessage& request,
                                           AutomationMessage* response, bool* sent) {
    if (sent) *sent = false;
    PipeSession& session = *exchange.session;
    const wchar_t* word = exchange.word.c_str();
    // A request is written only while enough of its time is left for its answer to come in time:
    // one that came later would find its caller gone.
    const Deadline writeBy = exchange.deadline.Before(MinimumAnswerWindowMs(exchange.timeoutMs));
    std::wstring owedWord;
    ExchangeTurn turn(session, writeBy, exchange.role, &owedWord);
    if (!turn.Taken()) {
        switch (turn.Waited()) {
        case WaitResult::kAnswerOwed:
            return Failed(exchange, CR_NO_RESPONSE,
                          FormatText(L"%ls was not sent: the answer to an earlier %ls, whose caller had given up, was "
                                     L"still owed when too little of its %d ms was left",
                                     word, owedWord.c_str(), exchange.timeoutMs));
        case WaitResult::kTimedOut:
            return Failed(exchange, CR_NO_RESPONSE,
                          FormatText(L"%ls was not sent: too little of its %d ms was left after its wait for its turn",
                                     word, exchange.timeoutMs));
        default:
            return Failed(exchange, CR_NO_RESPONSE,
                          FormatText(L"%ls was not sent: %ls while it waited for its turn", word, StopReason(session)));
        }
    }
    // Owed before it is written, so that an answer however fast finds its request; an answer
    // more than twice the request's time-out late is taken never to come.
    const PipeSession::OwedId owed =
        session.Owe(exchange.word, exchange.kind, exchange.timeoutMs < 0 ? -1 : 2 * exchange.timeoutMs);
    std::wstring cause;
    bool reached = false;
    if (!pipe_.Write(exchange.session, request.Serialize(), exchange.deadline, exchange.role, &cause, &reached)) {
        if (!reached) {
            session.Forget(owed);
            return Failed(exchange, CR_NO_RESPONSE, FormatText(L"%ls could not be written: %ls", word, cause.c_str()));
        }
        // It went after all, as it was given up: its answer is owed, and nobody waits for it.
        session.GiveUp(owed);
        if (sent) *sent = true;
        if (exchange.written) exchange.written(exchange.context);
        return Failed(exchange, CR_NO_RESPONSE, FormatText(L"%ls was written too late: %ls", word, cause.c_str()));
    }
    if (sent) *sent = true;
    if (exchange.written) exchange.written(exchange.context);
    if (!exchange.waitForAnswer) {
        session.GiveUp(owed);
        return CommandOutcome();
    }
    ReceivedResponse answer;
    switch (session.WaitForAnswer(owed, exchange.deadline, exchange.role, &answer)) {
    case WaitResult::kArrived: break;
    case WaitResult::kEnded:
        return Failed(exchange, CR_NO_RESPONSE,
                      FormatText(L"%ls while %ls waited for its answer", StopReason(session), word));
    default:
        return Failed(exchange, CR_NO_RESPONSE, FormatText(L"no answer to %ls within %d ms", word, exchange.timeoutMs));
    }
    if (answer.oversized) {
        return Failed(exchange, CR_NO_RESPONSE,
                      FormatText(L"%ls was answered with a RESPONSE too long to read (over 1024 bytes)", word));
    }
    *response = AutomationMessage(answer.text);
    if (!response->IsValid() || response->GetType() != MT_RESPONSE) {
        return Failed(exchange, CR_NO_RESPONSE,
                      FormatText(L"%ls was answered with \"%ls\", which is no RESPONSE", word,
                                 EscapedForLog(answer.text).c_str()));
    }
    if (answer.foreign) {
        if (!answer.lateFor.empty()) {
            return Failed(exchange, CR_NO_RESPONSE,
                          FormatText(L"%ls was answered with \"%ls\", whose fields answer another kind of request "
                                     L"(perhaps the late answer to %ls, which was given up on)",
                                     word, EscapedForLog(answer.text).c_str(), answer.lateFor.c_str()));
        }
        return Failed(exchange, CR_NO_RESPONSE,
                      FormatText(L"%ls was answered with \"%ls\", whose fields answer another kind of request", word,
                                 EscapedForLog(answer.text).c_str()));
    }
    if (response->GetSeverity() != SEV_SUCCESS) {
        const ResponseError error = response->GetError();
        // A failure that names no error is still a failure.
        return Failed(exchange, error == RE_SUCCESS ? static_cast<CommandResult>(CR_OPERATION_FAILED) : error,
                      FormatText(L"%ls answered %ls/%ls", word,
                                 EscapedForLog(RawField(answer.text, L"KovaResponseMajor")).c_str(),
                                 EscapedForLog(RawField(answer.text, L"KovaResponseMinor")).c_str()));
    }
    return CommandOutcome();
}

CommandOutcome AutomationChannel::ExchangeRequest(const Exchange& exchange, const AutomationMessage& request,
                                                  AutomationMessage* response, bool* sent) {
    if (sent) *sent = false;
    if (!exchange.session->HasPipe() || exchange.session->HasEnded()) {
        return Failed(exchange, CR_NO_RESPONSE, FormatText(L"%ls was not sent: no pipe is open", exchange.word.c_str()));
    }
    if (exchange.session->Stops(exchange.role)) {
        return Failed(exchange, CR_NO_RESPONSE,
                      FormatText(L"%ls was not sent: the session is closing", exchange.word.c_str()));
    }
    return Transact(exchange, request, response, sent);
}

CommandOutcome AutomationChannel::AwaitDecision(const Exchange& exchange, Stream& stream, int roundMs,
                                                NotificationDecider decide, CommandResult afterRounds) {
    const wchar_t* command = exchange.word.c_str();
    for (int round = 0; round < 2; ++round) {
        std::wstring text;
        const WaitResult waited = stream.Next(Deadline::After(roundMs), &text);
        if (waited == WaitResult::kEnded) {
            return Failed(exchange, CR_NO_RESPONSE,
                          FormatText(L"%ls while %ls waited for its outcome", StopReason(*exchange.session), command));
        }
        if (waited == WaitResult::kTimedOut) continue;
        const AutomationMessage notification(text);
        if (!notification.IsValid() || notification.GetType() != MT_NOTIFY) {
            return Failed(exchange, CR_NO_RESPONSE,
                          FormatText(L"%ls met \"%ls\" while it waited for its outcome, which is no notification",
                                     command, EscapedForLog(text).c_str()));
        }
        CommandResult result;
        if (decide(notification, &result)) {
            if (result == RE_SUCCESS) return CommandOutcome();
            return Failed(exchange, result, FormatText(L"%ls ended with %ls", command, EscapedForLog(text).c_str()));
        }
        // Any other kind uses the round up and is gone.
    }
    return Failed(exchange, afterRounds, FormatText(L"no outcome of %ls came in two rounds of %d ms", command, roundMs));
}

CommandOutcome AutomationChannel::RunNotifiedCommand(const Exchange& exchange, const AutomationMessage& request,
                                                     int roundMs, NotificationDecider decide,
                                                     CommandResult afterRounds) {
    // Subscribed before the request goes, so that an answer however fast is never missed.
    Stream stream(exchange.session, decide, exchange.role, exchange.adapterId);
    AutomationMessage response(MT_UNKNOWN);
    const CommandOutcome outcome = ExchangeRequest(exchange, request, &response);
    if (!outcome.Succeeded()) return outcome;
    return AwaitDecision(exchange, stream, roundMs, decide, afterRounds);
}
