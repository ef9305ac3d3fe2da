// The commands that start, query and end the session: START, STATUS and SHUTDOWN.
#include <charconv>
#include <string>

#include "automation/automation_channel.h"
#include "base/ascii_case.h"

namespace {

bool EqualsTrueIgnoringCase(const std::wstring& value) { return EqualsIgnoringAsciiCase(value, L"true"); }

bool IsDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }

// The longest leading decimal number of `text` (sign, digits, fraction, exponent), 0 when
// there is none. Read without the C locale, so a client's locale cannot change the result.
float LeadingDecimal(const std::wstring& text) {
    size_t end = 0;
    std::string number;
    if (end < text.size() && (text[end] == L'+' || text[end] == L'-')) {
        if (text[end] == L'-') number += '-';
        ++end;
    }
    size_t digits = 0;
    for (; end < text.size() && IsDigit(text[end]); ++end, ++digits) number += static_cast<char>(text[end]);
    if (end < text.size() && text[end] == L'.') {
        std::string fraction = ".";
        size_t at = end + 1;
        for (; at < text.size() && IsDigit(text[at]); ++at, ++digits) fraction += static_cast<char>(text[at]);
        if (digits > 0) {
            if (fraction.size() > 1) number += fraction;
            end = at;
        }
    }
    if (digits == 0) return 0.0f;
    if (end < text.size() && (text[end] == L'e' || text[end] == L'E')) {
        std::string exponent = "e";
        size_t at = end + 1;
        if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) exponent += static_cast<char>(text[at++]);
        const size_t firstDigit = at;
        for (; at < text.size() && IsDigit(text[at]); ++at) exponent += static_cast<char>(text[at]);
        if (at > firstDigit) number += exponent;
    }
    float value = 0.0f;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    return parsed.ec == std::errc() ? value : 0.0f;
}

// "v" followed by a number; anything else (an upper-case V among it) reads as 0.
float MessageVersionFrom(const std::wstring& value) {
    if (value.empty() || value[0] != L'v') return 0.0f;
    return LeadingDecimal(value.substr(1));
}

}  // namespace

CommandOutcome AutomationChannel::SendStart() {
    if (IsStarted()) {
        return CommandOutcome::Failure(RE_ALREADY_STARTED, L"START was not sent: the session is started already");
    }
    std::wstring cause;
    if (!pipe_.Open(pipeName_, &AutomationChannel::OnPipeMessage, this, Timings().pipeWaitMs, &cause)) {
        return CommandOutcome::Failure(CR_PIPE_UNAVAILABLE, cause);
    }
    const SessionRef session = pipe_.CurrentSession();
    AutomationMessage request(MT_START);
    request.SetField(L"SessionId", clientProcessId_);
    request.SetField(L"Hidden", L"True");
    CommandOutcome outcome = RunNotifiedCommand(
        Prepare(session, request, Timings().startResponseMs), request, Timings().startRoundMs,
        [](const AutomationMessage& notification, CommandResult* decided) {
            switch (notification.GetNotification()) {
                case NK_APPLICATION_STARTED: *decided = RE_SUCCESS; return true;
                case NK_UNABLE_TO_START: *decided = CR_OPERATION_FAILED; return true;
                default: return false;
            }
        },
        CR_NO_RESPONSE);
    if (!outcome.Succeeded()) {
        pipe_.Close();
        return outcome;
    }
    session->started = true;
    if (session->HasEnded()) {
        // The application left right after it had started.
        return CommandOutcome::Failure(CR_NO_RESPONSE, L"the session ended as soon as it had started", true);
    }
    return outcome;
}

CommandOutcome AutomationChannel::SendStatus(HostStatus& status) {
    const SessionRef session = pipe_.CurrentSession();
    AutomationMessage request(MT_STATUS);
    if (session->started) request.SetField(L"SessionId", clientProcessId_);
    AutomationMessage response(MT_UNKNOWN);
    CommandOutcome outcome = ExchangeRequest(Prepare(session, request, Timings().statusResponseMs), request, &response);
    if (!outcome.Succeeded()) return outcome;
    status.StatusConnected = EqualsTrueIgnoringCase(response.GetField(L"KovaStatusConnected"));
    status.ConnectedAdapterId = response.GetField(L"KovaConnectedAdapterId");
    status.AppMinimized = EqualsTrueIgnoringCase(response.GetField(L"KovaAppMinimized"));
    status.MessageVersion = MessageVersionFrom(response.GetField(L"KovaMessageVersion"));
    status.ClientConnected = EqualsTrueIgnoringCase(response.GetField(L"KovaClientConnected"));
    status.DefaultAdapterId = response.GetField(L"KovaDefaultAdapterId");
    return outcome;
}

CommandOutcome AutomationChannel::SendShutdown() {
    const SessionRef session = pipe_.CurrentSession();
    if (!session->started) return CommandOutcome::Failure(CR_NOT_STARTED, L"SHUTDOWN was not sent: no session was started");
    AutomationMessage request(MT_SHUTDOWN);
    request.SetField(L"SessionId", clientProcessId_);
    // Whatever comes back (a RESPONSE, nothing) changes nothing: the session ends here, and
    // the pipe is closed in any case. SHUTDOWN goes on while the session closes.
    AutomationMessage ignored(MT_UNKNOWN);
    bool sent = false;
    bool answered = false;
    CommandOutcome outcome;
    if (session->HasPipe() && !session->HasEnded()) {
        // The answer is not judged; an application that went before it could answer has not
        // taken the request, while one that is merely slow to answer has.
        outcome = Transact(Prepare(session, request, Timings().shutdownResponseMs, ExchangeRole::kClosing), request,
                           &ignored, &sent);
        answered = outcome.result != CR_NO_RESPONSE || !session->EndedByBreak();
    } else {
        outcome = CommandOutcome::Failure(CR_NO_RESPONSE, L"SHUTDOWN was not sent: the session had ended", true);
    }
    pipe_.Close();
    session->started = false;
    if (sent && answered) return CommandOutcome();
    outcome.result = CR_NO_RESPONSE;
    return outcome;
}
