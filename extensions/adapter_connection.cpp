// StartConnectionToAdapter with its checks and the connect worker; DisconnectAdapter and the
// disconnect worker.
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/escaped_text.h"
#include "base/format_text.h"
#include "base/trace_log.h"
#include "extensions/allocation_guard.h"
#include "extensions/call_reporting.h"
#include "extensions/kova_extensions.h"
#include "extensions/object_state.h"
#include "extensions/result_mapping.h"
#include "interface/kova_client.h"

namespace {

const wchar_t kMediaItem[] = L"Media";
const wchar_t kAudioVideoMedia[] = L"AT_AUDIO_VIDEO";

}  // namespace

std::wstring CKovaExtensions::ConnectionInTheWay(const Decision& refused) {
    if ((refused.before & ST_CONNECTION_FLAGS) == ST_CONNECTED && !refused.adapterId.empty()) {
        return FormatText(L"adapter \"%ls\" is connected: disconnect it first", EscapedForLog(refused.adapterId).c_str());
    }
    return L"wait for the message that ends the connection or disconnection under way";
}

HRESULT CKovaExtensions::StartConnection(BSTR bsAdapterId, LONG nSrcScreenRes, LONG nTgtScreenRes, SM Mode) {
    if (nSrcScreenRes != 0 || nTgtScreenRes != 0) {
        const bool source = nSrcScreenRes != 0;
        return FailWith(E_INVALID_PARAMETER,
                        FormatText(L"%ls, the %ls screen resolution, is %ld: the component takes only 0",
                                   source ? L"nSrcScreenRes" : L"nTgtScreenRes", source ? L"source" : L"target",
                                   static_cast<long>(source ? nSrcScreenRes : nTgtScreenRes)));
    }
    EventInput accepting;
    try {
        accepting.connection = std::make_shared<Connection>();
    } catch (const std::bad_alloc&) {
        return FailWith(E_INTERNAL_ERROR, L"no memory for the connection");
    }
    Decision accepted = Apply(StateEvent::kConnectAccepted, std::move(accepting));
    if (!accepted.taken) {
        if (accepted.refusal == kova::E_CONNECTED) return FailWith(E_CONNECTED, ConnectionInTheWay(accepted));
        return accepted.refusal;
    }
    RequestTicket& ticket = accepted.ticket;
    ticket.mode = Mode;  // judged by SetScreenMode after the connection

    // Every refusal from here on gives the connection mark back.
    auto refuse = [&](HRESULT code, const std::wstring& cause) {
        Apply(StateEvent::kConnectRefused, ticket);
        return FailWith(code, cause);
    };
    auto checks = [&]() -> HRESULT {
        // The text up to its first NUL; empty asks for the application's default adapter.
        std::wstring id = bsAdapterId ? bsAdapterId : L"";
        if (id.empty()) {
            HostStatus status;
            const CommandOutcome outcome = m_channel.SendStatus(status);
            if (!outcome.Succeeded()) return refuse(ReturnFromResult(outcome.result), outcome.cause);
            id = status.DefaultAdapterId;
        }

        std::wstring list;
        CommandOutcome outcome = m_channel.SendGetAdapterList(list);
        if (!outcome.Succeeded()) return refuse(ReturnFromResult(outcome.result), outcome.cause);
        // A plain substring test over the comma-separated list, as the list is delivered.
        if (list.find(id) == std::wstring::npos) {
            return refuse(E_ADAPTER_NOT_FOUND,
                          FormatText(L"the application's adapter list does not name \"%ls\"", EscapedForLog(id).c_str()));
        }

        std::wstring media;
        outcome = m_channel.SendGetAdapterInfo(id, kMediaItem, media);
        if (!outcome.Succeeded()) return refuse(ReturnFromResult(outcome.result), outcome.cause);
        if (media != kAudioVideoMedia) {
            return refuse(E_ADAPTER_TYPE, FormatText(L"adapter \"%ls\" has the media \"%ls\", not %ls", EscapedForLog(id).c_str(),
                                                     EscapedForLog(media).c_str(), kAudioVideoMedia));
        }

        EventInput checked;
        checked.text = id;
        const Decision decision = Apply(StateEvent::kConnectChecked, ticket, std::move(checked));
        if (!decision.taken) {
            return refuse(decision.refusal, L"the session began to close or ended while the adapter was checked");
        }
        if (!StartWorker(WorkerKind::kConnect, &CKovaExtensions::RunConnection, ticket)) {
            return refuse(E_INTERNAL_ERROR, std::wstring());  // StartWorker noted why
        }
        return S_SUCCESS;
    };
    // A string or list that cannot be allocated during the checks refuses the call as well.
    try {
        return checks();
    } catch (const std::bad_alloc&) {
        return refuse(E_INTERNAL_ERROR, L"no memory for the connection's checks");
    }
}

namespace {

struct WrittenContext {
    CKovaExtensions* object;
    RequestTicket* ticket;
};

}  // namespace

void CKovaExtensions::OnConnectWritten(void* context) {
    auto* written = static_cast<WrittenContext*>(context);
    written->object->Apply(StateEvent::kConnectSent, *written->ticket);
}

void CKovaExtensions::RunConnection(RequestTicket& ticket) {
    WrittenContext written{this, &ticket};
    const CommandOutcome outcome = GuardedCommand([&] {
        return m_channel.SendConnect(ticket.adapterId, ticket.session, &CKovaExtensions::OnConnectWritten, &written);
    });
    EventInput input;
    input.succeeded = outcome.Succeeded();
    if (outcome.Succeeded()) {
        // A mode that the display code refuses leaves the screens as they are; the pause after
        // a topology switch ends when the session begins to close.
        // Not when it dropped meanwhile or the session is closing: only while it is Confirmed.
        if (state_->StateOf(ticket) == ConnectionState::kConfirmed) {
            (void)ApplyScreenMode(ticket.mode, state_->StopEvent());
        }
    } else {
        input.reason = ReasonFromResult(outcome.result);
        TraceFailure(ticket.session, L"the connection failed to ", ticket.adapterId, outcome.cause, input.reason);
    }
    Apply(StateEvent::kConnectEnded, ticket, std::move(input));
}

HRESULT CKovaExtensions::StartDisconnection(BSTR bsAdapterId) {
    // An empty id means the connected adapter; any other must match it exactly.
    EventInput input;
    input.text = bsAdapterId ? std::wstring(bsAdapterId, ::SysStringLen(bsAdapterId)) : std::wstring();
    const std::wstring asked = input.text;
    Decision accepted = Apply(StateEvent::kDisconnectAccepted, std::move(input));
    if (!accepted.taken) {
        switch (accepted.refusal) {
        case kova::E_NOT_CONNECTED:
            return FailWith(E_NOT_CONNECTED,
                            L"a connection counts from its WM_KOVA_CONNECTED until its disconnection begins");
        case kova::E_ADAPTER_NOT_FOUND:
            return FailWith(E_ADAPTER_NOT_FOUND, FormatText(L"the connected adapter is \"%ls\", not \"%ls\"",
                                                            EscapedForLog(accepted.adapterId).c_str(),
                                                            EscapedForLog(asked).c_str()));
        default: return accepted.refusal;
        }
    }
    if (!StartWorker(WorkerKind::kDisconnect, &CKovaExtensions::RunDisconnection, accepted.ticket)) {
        Apply(StateEvent::kDisconnectUndone, accepted.ticket);
        return E_INTERNAL_ERROR;
    }
    return S_SUCCESS;
}

void CKovaExtensions::RunDisconnection(RequestTicket& ticket) {
    const CommandOutcome outcome = GuardedCommand(
        // Adoptable: a Shutdown that begins meanwhile takes this DISCONNECT as its own.
        [&] {
            return m_channel.SendDisconnect(m_channel.Timings().workerDisconnectMs, ticket.session,
                                            ExchangeRole::kAdoptable, ticket.adapterId);
        });
    EventInput input;
    input.succeeded = outcome.Succeeded();
    input.broken = outcome.broken;
    input.reason = outcome.Succeeded() ? RC_SUCCESS : ReasonFromResult(outcome.result);
    const Decision decision = Apply(StateEvent::kDisconnectEnded, ticket, std::move(input));
    if (!outcome.Succeeded() && decision.postCount > 0) {
        TraceFailure(ticket.session, L"the disconnection failed of ", ticket.adapterId, outcome.cause,
                     static_cast<ReasonCode>(decision.posts[0].wParam));
    }
}
