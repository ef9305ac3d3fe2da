// StartConnectionToAdapter with its checks and the connect worker; DisconnectAdapter and the
// disconnect worker.
#include <new>
#include <string>

#include "base/failure_cause.h"
#include "base/trace_log.h"
#include "extensions/allocation_guard.h"
#include "interface/kova_client.h"
#include "extensions/kova_extensions.h"
#include "extensions/result_mapping.h"

namespace {

const wchar_t kMediaItem[] = L"Media";
const wchar_t kAudioVideoMedia[] = L"AT_AUDIO_VIDEO";

}  // namespace

STDMETHODIMP CKovaExtensions::StartConnectionToAdapter(BSTR bsAdapterId, LONG nSrcScreenRes, LONG nTgtScreenRes,
                                                       SM Mode) {
    if (nSrcScreenRes != 0 || nTgtScreenRes != 0) return E_INVALID_PARAMETER;
    WorkerTicket ticket;
    {
        StateLock lock(*this);
        DWORD state = m_dwState.load();
        if (!IsReadyState(state)) return E_NOT_INITIALIZED;
        if (state & ST_CONNECTION_FLAGS) return E_CONNECTED;
        ChangeStateLocked({0, ST_CONNECTING});
        ticket = TicketLocked();
    }

    // Every refusal from here on gives the connection mark back and forgets the id, in one
    // step, so that a call accepted right after it cannot lose its own id.
    auto refuse = [this, &ticket](HRESULT code) {
        UniqueBstr empty(L"");
        UniqueBstr previous;
        {
            StateLock lock(*this);
            if (ticket.generation != m_nGeneration) return code;  // that session has ended meanwhile
            ChangeStateLocked({ST_CONNECTING, 0});
            previous = std::move(m_bsAdapterId);
            m_bsAdapterId = std::move(empty);
        }
        return code;
    };

    auto checks = [&]() -> HRESULT {
        UniqueBstr requested(bsAdapterId ? bsAdapterId : L"");  // the text up to its first NUL
        if (!requested.IsValid()) return refuse(E_INTERNAL_ERROR);
        UniqueBstr previous = SwapAdapterId(std::move(requested));
        m_nScreenMode = Mode;  // judged by SetScreenMode after the connection

        if (AdapterIdText().empty()) {
            // An empty id asks for the application's default adapter.
            HostStatus status;
            CommandResult result = m_channel.SendStatus(status);
            if (result != RE_SUCCESS) return refuse(ReturnFromResult(result));
            UniqueBstr defaultId = UniqueBstr::FromText(status.DefaultAdapterId);
            if (!defaultId.IsValid()) return refuse(E_INTERNAL_ERROR);
            previous = SwapAdapterId(std::move(defaultId));
        }

        std::wstring list;
        CommandResult result = m_channel.SendGetAdapterList(list);
        if (result != RE_SUCCESS) return refuse(ReturnFromResult(result));
        // A plain substring test over the comma-separated list, as the list is delivered.
        if (list.find(AdapterIdText()) == std::wstring::npos) {
            NoteFailureCause(L"the application's adapter list does not name \"%ls\"", AdapterIdText().c_str());
            return refuse(E_ADAPTER_NOT_FOUND);
        }

        std::wstring media;
        result = m_channel.SendGetAdapterInfo(AdapterIdText(), kMediaItem, media);
        if (result != RE_SUCCESS) return refuse(ReturnFromResult(result));
        if (media != kAudioVideoMedia) {
            NoteFailureCause(L"adapter \"%ls\" has the media \"%ls\", not %ls", AdapterIdText().c_str(), media.c_str(),
                             kAudioVideoMedia);
            return refuse(E_ADAPTER_TYPE);
        }

        ticket.adapterId = AdapterIdText();
        ticket.mode = Mode;
        {
            StateLock lock(*this);
            m_connectPhase = ConnectPhase::kWaiting;
            m_connectPhaseGeneration = ticket.generation;
        }
        if (!StartWorker(&CKovaExtensions::ConnectThreadProc, m_hConnectThread, ticket)) {
            {
                StateLock lock(*this);
                if (m_connectPhaseGeneration == ticket.generation) m_connectPhase = ConnectPhase::kIdle;
            }
            return refuse(E_INTERNAL_ERROR);
        }
        return S_SUCCESS;
    };
    // A string or list that cannot be allocated during the checks refuses the call as well.
    try {
        return checks();
    } catch (const std::bad_alloc&) {
        return refuse(E_INTERNAL_ERROR);
    }
}

void CKovaExtensions::RunConnection(const WorkerTicket& ticket) {
    CommandResult result = OrOnAllocationFailure<CommandResult>(
        CR_NO_RESPONSE, [&] { return m_channel.SendConnect(ticket.adapterId, ticket.session); });
    if (result != RE_SUCCESS) {
        const ReasonCode reason = ReasonFromResult(result);
        TraceFailure(ticket.session, L"the connection failed to ", ticket.adapterId, reason);
        {
            StateLock lock(*this);
            if (m_connectPhaseGeneration == ticket.generation) m_connectPhase = ConnectPhase::kIdle;
        }
        NotifyFromWorker(ticket, WM_KOVA_CONNECTION_FAILED, reason, 0, kClearConnection);
        return;
    }
    MarkConnected(ticket);
    // A mode that the display code refuses leaves the screens as they are.
    (void)ApplyScreenMode(ticket.mode);
    Post(ticket.window, WM_KOVA_CONNECTED, RC_SUCCESS, 0);

    // A disconnection that came after the confirmation waited for the report above.
    bool dropped = false;
    ReasonCode reason = RC_CONNECTION_DROPPED;
    {
        StateLock lock(*this);
        if (m_connectPhaseGeneration == ticket.generation) {
            dropped = m_connectPhase == ConnectPhase::kDropPending;
            reason = m_pendingDropReason;
            m_connectPhase = ConnectPhase::kIdle;
        }
    }
    if (!dropped) return;
    if (ChangeStateFor(ticket.generation, kClearConnection)) ClearAdapterId();
    PostString(ticket.window, WM_KOVA_DISCONNECTED, reason, ticket.adapterId);
}

void CKovaExtensions::MarkConnected(const WorkerTicket& ticket) {
    UniqueBstr id = UniqueBstr::FromText(ticket.adapterId);
    StateLock lock(*this);
    // A session that has ended while the confirmation was on its way has reset the word (and an
    // Initialize may have begun anew): a connection of the ended session would make that word
    // look ready.
    if (ticket.generation != m_nGeneration || !(m_dwState.load() & ST_INITIALIZED)) return;
    ChangeStateLocked({ST_CONNECTING | ST_DISCONNECTING, ST_CONNECTED});
    // A drop reported before the confirmation emptied the id; the connection has it again.
    if (id.IsValid()) std::swap(id, m_bsAdapterId);
}

STDMETHODIMP CKovaExtensions::DisconnectAdapter(BSTR bsAdapterId) {
    if (!IsReadyState(m_dwState.load())) return E_NOT_INITIALIZED;
    WorkerTicket ticket;
    {
        StateLock lock(*this);
        DWORD state = m_dwState.load();
        if (!(state & ST_CONNECTED)) return E_NOT_CONNECTED;
        // An empty id means the connected adapter; any other must match it exactly.
        if (::SysStringLen(bsAdapterId) != 0 &&
            ::VarBstrCmp(bsAdapterId, m_bsAdapterId.Get(), LOCALE_USER_DEFAULT, 0) != static_cast<HRESULT>(VARCMP_EQ)) {
            return E_ADAPTER_NOT_FOUND;
        }
        ChangeStateLocked({ST_CONNECTING | ST_CONNECTED, ST_DISCONNECTING});
        ticket = TicketLocked();
        ticket.adapterId = m_bsAdapterId.Text();
    }
    if (!StartWorker(&CKovaExtensions::DisconnectThreadProc, m_hDisconnectThread, ticket)) {
        StateLock lock(*this);
        if (ticket.generation != m_nGeneration) return E_INTERNAL_ERROR;
        DWORD state = m_dwState.load();
        if (state & ST_DISCONNECTING) ChangeStateLocked({ST_DISCONNECTING, ST_CONNECTED});
        return E_INTERNAL_ERROR;
    }
    return S_SUCCESS;
}

void CKovaExtensions::RunDisconnection(const WorkerTicket& ticket) {
    // On success the application's disconnected notification reaches OnChannelEvent, which
    // reports the disconnection and clears the connection flags.
    CommandResult result = OrOnAllocationFailure<CommandResult>(CR_NO_RESPONSE, [&] {
        return m_channel.SendDisconnect(m_channel.Timings().workerDisconnectMs, ticket.session);
    });
    if (result == RE_SUCCESS) return;
    if (WasBrokenByApplication(ticket.session)) {
        // The application ended the session under the disconnection: the connection is gone with it.
        TraceFailure(ticket.session, L"the disconnection ended with the session of ", ticket.adapterId,
                     RC_CONNECTION_DROPPED);
        if (ChangeStateFor(ticket.generation, kClearConnection)) ClearAdapterId();
        PostString(ticket.window, WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED, ticket.adapterId);
        return;
    }
    const ReasonCode reason = ReasonFromResult(result);
    TraceFailure(ticket.session, L"the disconnection failed of ", ticket.adapterId, reason);
    NotifyFromWorker(ticket, WM_KOVA_DISCONNECT_FAILED, reason, 0, kClearConnection);
}
