#include "automation/automation_channel.h"

#include "base/format_text.h"
#include "base/trace_log.h"

const wchar_t kKovaCommandPipeName[] = L"KovaAppCommandPipe";

AutomationChannel::AutomationChannel(ChannelEventCallback callback, void* context, const ChannelTimings& timings)
    : pipe_(timings),
      pipeName_(kKovaCommandPipeName),
      eventCallback_(callback),
      eventContext_(context),
      clientProcessId_(std::to_wstring(static_cast<int>(::GetCurrentProcessId()))) {}

AutomationChannel::~AutomationChannel() {
    // The reader files notifications through this object; it must be gone before the object is.
    pipe_.Close();
}

bool AutomationChannel::IsStarted() const {
    const SessionRef session = pipe_.CurrentSession();
    return session->started && !session->HasEnded();
}

const std::wstring& AutomationChannel::ClientProcessId() const { return clientProcessId_; }

void AutomationChannel::SetPipeName(const std::wstring& name) {
    if (pipe_.IsOpen()) return;
    pipeName_ = name.empty() ? std::wstring(kKovaCommandPipeName) : name;
}

AutomationChannel::Stream AutomationChannel::Subscribe(NotificationDecider decide) {
    return Stream(pipe_.CurrentSession(), decide);
}

void AutomationChannel::OnPipeMessage(void* context, const std::wstring& text) {
    static_cast<AutomationChannel*>(context)->DispatchNotification(text);
}

void AutomationChannel::DispatchNotification(const std::wstring& text) {
    const AutomationMessage message(text);
    const NotificationKind kind = message.GetNotification();
    const bool reported = message.IsValid() && (kind == NK_ADAPTER_DISCOVERED || kind == NK_CONNECTED ||
                                                kind == NK_CONNECTION_FAILED || kind == NK_DISCONNECTED);
    const std::wstring adapterId = reported ? message.GetField(L"AdapterId") : std::wstring();
    const SessionRef session = pipe_.CurrentSession();
    if (reported && kind == NK_DISCONNECTED && session->TakeOwedDisconnection(adapterId)) {
        // The late confirmation of a DISCONNECT whose caller gave up: it ends nothing now.
        KOVA_TRACE_DEBUG(session->Number(), L"%ls is the late confirmation of an earlier DISCONNECT; it is dropped",
                         text.c_str());
        return;
    }
    // Once another connection is confirmed, no earlier disconnection can be confirmed any more.
    if (reported && kind == NK_CONNECTED) session->ForgetOwedDisconnection();
    // The owner hears of a notification before a waiting command can take it: a command that
    // ends on it (Shutdown's DISCONNECT, say) then cannot run ahead of the owner's handling of
    // the same event. The value is the adapter the notification names (null: none).
    if (reported && eventCallback_) {
        if (kind == NK_ADAPTER_DISCOVERED) {
            eventCallback_(eventContext_, kind, adapterId.c_str());
        } else {
            eventCallback_(eventContext_, kind, adapterId.empty() ? nullptr : adapterId.c_str());
        }
    }
    // Discoveries are only reported: they never take up a command's notification round.
    if (!reported || kind != NK_ADAPTER_DISCOVERED) session->Publish(text);
}

AutomationChannel::SessionRef AutomationChannel::SessionFor(TraceSession number, const wchar_t* command,
                                                            CommandOutcome* failure) const {
    SessionRef session = pipe_.CurrentSession();
    if (!session->started) {
        *failure = CommandOutcome::Failure(CR_NOT_STARTED, FormatText(L"%ls needs a started session and there is none", command));
        return nullptr;
    }
    if (session->HasEnded() || (number != kNoTraceSession && session->Number() != number)) {
        *failure = CommandOutcome::Failure(CR_NO_RESPONSE, FormatText(L"%ls was not sent: its session has ended", command),
                                           session->EndedByBreak());
        return nullptr;
    }
    return session;
}

void AutomationChannel::BeginClosing(TraceSession number, const Adoption* adoption) {
    const SessionRef session = pipe_.CurrentSession();
    if (session->Number() == number && session->HasPipe()) session->BeginClosing(adoption);
}
