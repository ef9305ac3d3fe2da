// The exchange that every command shares: one request, its RESPONSE, and for the commands whose
// outcome comes later, up to two rounds of waiting for the deciding notification. Every step
// waits in the session in which the command began, and ends when that session ends.
#include <string>

#include "automation/automation_channel.h"
#include "base/failure_cause.h"

namespace {

// The request word of a serialised message ("CONNECT" of "CONNECT:SessionId=1").
std::wstring WordOf(const std::wstring& text) { return text.substr(0, text.find(L':')); }

// The value of `key` as the text carries it, for the error line ("ERROR/ADAPTERNOTFOUND").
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

// Holds the session's exchange turn from the write through the response wait: the protocol
// carries no request number, so a RESPONSE belongs to whoever waits when it comes, and nobody
// else may write in between.
class ExchangeTurn {
public:
    explicit ExchangeTurn(PipeSession& session) : session_(session), taken_(session.TakeTurn() == WaitResult::kArrived) {}
    ~ExchangeTurn() {
        if (taken_) session_.GiveTurn();
    }
    bool Taken() const { return taken_; }
    ExchangeTurn(const ExchangeTurn&) = delete;
    ExchangeTurn& operator=(const ExchangeTurn&) = delete;

private:
    PipeSession& session_;
    bool taken_;
};

}  // namespace

CommandResult AutomationChannel::Transact(const SessionRef& session, const AutomationMessage& request,
                                          int responseTimeoutMs, AutomationMessage* response, bool* written) {
    if (written) *written = false;
    const std::wstring text = request.Serialize();
    const std::wstring word = WordOf(text);
    ExchangeTurn turn(*session);
    if (!turn.Taken()) {
        NoteFailureCause(L"%ls was not sent: the session ended while it waited for its turn", word.c_str());
        return CR_NO_RESPONSE;
    }
    if (!pipe_.Write(session, text, responseTimeoutMs)) {
        const std::wstring cause = TakeFailureCause();
        NoteFailureCause(L"%ls could not be written: %ls", word.c_str(), cause.c_str());
        return CR_NO_RESPONSE;
    }
    if (written) *written = true;
    const ResponseWait wait = pipe_.WaitForResponse(session, responseTimeoutMs);
    switch (wait.status) {
    case ResponseStatus::kResponse: break;
    case ResponseStatus::kTimedOut:
        NoteFailureCause(L"no answer to %ls within %d ms", word.c_str(), responseTimeoutMs);
        return CR_NO_RESPONSE;
    case ResponseStatus::kEnded:
        NoteFailureCause(L"the session ended while %ls waited for its answer", word.c_str());
        return CR_NO_RESPONSE;
    case ResponseStatus::kNoPipe:
        NoteFailureCause(L"no pipe was open for the answer to %ls", word.c_str());
        return CR_NO_RESPONSE;
    case ResponseStatus::kOversized:
        NoteFailureCause(L"%ls was answered with a RESPONSE too long to read (over 1024 bytes)", word.c_str());
        return CR_NO_RESPONSE;
    }
    *response = AutomationMessage(wait.text);
    if (!response->IsValid() || response->GetType() != MT_RESPONSE) {
        NoteFailureCause(L"%ls was answered with \"%ls\", which is no RESPONSE", word.c_str(), wait.text.c_str());
        return CR_NO_RESPONSE;
    }
    if (response->GetSeverity() != SEV_SUCCESS) {
        NoteFailureCause(L"%ls answered %ls/%ls", word.c_str(), RawField(wait.text, L"KovaResponseMajor").c_str(),
                         RawField(wait.text, L"KovaResponseMinor").c_str());
        const ResponseError error = response->GetError();
        // A failure that names no error is still a failure.
        return error == RE_SUCCESS ? static_cast<CommandResult>(CR_OPERATION_FAILED) : error;
    }
    return RE_SUCCESS;
}

CommandResult AutomationChannel::ExchangeRequest(const SessionRef& session, const AutomationMessage& request,
                                                 int responseTimeoutMs, AutomationMessage* response) {
    if (!session->HasPipe() || session->HasEnded()) {
        NoteFailureCause(L"%ls was not sent: no pipe is open", WordOf(request.Serialize()).c_str());
        return CR_NO_RESPONSE;
    }
    return Transact(session, request, responseTimeoutMs, response);
}

CommandResult AutomationChannel::AwaitDecision(const SessionRef& session, Stream& stream, const wchar_t* command,
                                               int roundMs, NotificationDecider decide, CommandResult afterRounds) {
    (void)session;
    for (int round = 0; round < 2; ++round) {
        std::wstring text;
        const WaitResult waited = stream.Next(Deadline::After(roundMs), &text);
        if (waited == WaitResult::kEnded) {
            NoteFailureCause(L"the session ended while %ls waited for its outcome", command);
            return CR_NO_RESPONSE;
        }
        if (waited == WaitResult::kTimedOut) continue;
        const AutomationMessage notification(text);
        if (!notification.IsValid() || notification.GetType() != MT_NOTIFY) {
            NoteFailureCause(L"%ls met \"%ls\" while it waited for its outcome, which is no notification", command,
                             text.c_str());
            return CR_NO_RESPONSE;
        }
        CommandResult result;
        if (decide(notification, &result)) {
            if (result != RE_SUCCESS) NoteFailureCause(L"%ls ended with %ls", command, text.c_str());
            return result;
        }
        // Any other kind uses the round up and is gone.
    }
    NoteFailureCause(L"no outcome of %ls came in two rounds of %d ms", command, roundMs);
    return afterRounds;
}

CommandResult AutomationChannel::RunNotifiedCommand(const SessionRef& session, const AutomationMessage& request,
                                                    int responseTimeoutMs, int roundMs, NotificationDecider decide,
                                                    CommandResult afterRounds) {
    // Subscribed before the request goes, so that an answer however fast is never missed.
    Stream stream(session, decide);
    AutomationMessage response(MT_UNKNOWN);
    const CommandResult result = ExchangeRequest(session, request, responseTimeoutMs, &response);
    if (result != RE_SUCCESS) return result;
    const std::wstring word = WordOf(request.Serialize());
    return AwaitDecision(session, stream, word.c_str(), roundMs, decide, afterRounds);
}
