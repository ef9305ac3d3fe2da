// The commands that start, query and end the session: START, STATUS and SHUTDOWN.
#include <charconv>
#include <string>

#include "automation/automation_channel.h"
#include "base/ascii_case.h"
#include "base/failure_cause.h"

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

CommandResult AutomationChannel::SendStart() {
    if (IsStarted()) {
        NoteFailureCause(L"START was not sent: the session is started already");
        return RE_ALREADY_STARTED;
    }
    if (!pipe_.Open(pipeName_, &AutomationChannel::OnPipeMessage, this, Timings().pipeWaitMs)) {
        return CR_PIPE_UNAVAILABLE;
    }
    const SessionRef session = pipe_.CurrentSession();
    AutomationMessage request(MT_START);
    request.SetField(L"SessionId", clientProcessId_);
    request.SetField(L"Hidden", L"True");
    const CommandResult result = RunNotifiedCommand(
        session, request, Timings().startResponseMs, Timings().startRoundMs,
        [](const AutomationMessage& notification, CommandResult* decided) {
            switch (notification.GetNotification()) {
                case NK_APPLICATION_STARTED: *decided = RE_SUCCESS; return true;
                case NK_UNABLE_TO_START: *decided = CR_OPERATION_FAILED; return true;
                default: return false;
            }
        },
        CR_NO_RESPONSE);
    if (result != RE_SUCCESS) {
        const std::wstring cause = TakeFailureCause();
        pipe_.Close();
        NoteFailureCause(L"%ls", cause.c_str());
        return result;
    }
    session->started = true;
    if (session->HasEnded()) {
        // The application left right after it had started.
        NoteFailureCause(L"the session ended as soon as it had started");
        return CR_NO_RESPONSE;
    }
    return RE_SUCCESS;
}

CommandResult AutomationChannel::SendStatus(HostStatus& status) {
    const SessionRef session = pipe_.CurrentSession();
    AutomationMessage request(MT_STATUS);
    if (session->started) request.SetField(L"SessionId", clientProcessId_);
    AutomationMessage response(MT_UNKNOWN);
    const CommandResult result = ExchangeRequest(session, request, Timings().statusResponseMs, &response);
    if (result != RE_SUCCESS) return result;
    status.StatusConnected = EqualsTrueIgnoringCase(response.GetField(L"KovaStatusConnected"));
    status.ConnectedAdapterId = response.GetField(L"KovaConnectedAdapterId");
    status.AppMinimized = EqualsTrueIgnoringCase(response.GetField(L"KovaAppMinimized"));
    status.MessageVersion = MessageVersionFrom(response.GetField(L"KovaMessageVersion"));
    status.ClientConnected = EqualsTrueIgnoringCase(response.GetField(L"KovaClientConnected"));
    status.DefaultAdapterId = response.GetField(L"KovaDefaultAdapterId");
    return RE_SUCCESS;
}

CommandResult AutomationChannel::SendShutdown() {
    const SessionRef session = pipe_.CurrentSession();
    if (!session->started) {
        NoteFailureCause(L"SHUTDOWN was not sent: no session was started");
        return CR_NOT_STARTED;
    }
    AutomationMessage request(MT_SHUTDOWN);
    request.SetField(L"SessionId", clientProcessId_);
    // Whatever comes back (a RESPONSE, nothing) changes nothing: the session ends here, and
    // the pipe is closed in any case.
    AutomationMessage ignored(MT_UNKNOWN);
    bool written = false;
    bool answered = false;
    if (session->HasPipe() && !session->HasEnded()) {
        // The answer is not judged; an application that went before it could answer has not
        // taken the request, while one that is merely slow to answer has.
        const CommandResult result = Transact(session, request, Timings().shutdownResponseMs, &ignored, &written);
        answered = result != CR_NO_RESPONSE || !session->EndedByBreak();
    } else {
        NoteFailureCause(L"SHUTDOWN was not sent: the session had ended");
    }
    const std::wstring cause = TakeFailureCause();
    pipe_.Close();
    session->started = false;
    if (written && answered) return RE_SUCCESS;
    NoteFailureCause(L"%ls", cause.c_str());
    return CR_NO_RESPONSE;
}
