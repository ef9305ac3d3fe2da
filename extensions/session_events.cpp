// The notifications that the application sends on its own, as the session's reader thread
// reports them, and the end of the session when the application goes.
#include <new>

#include "automation/channel_bounds.h"
#include "base/failure_cause.h"
#include "base/trace_log.h"
#include "extensions/kova_extensions.h"
#include "interface/kova_client.h"

void CKovaExtensions::OnChannelEvent(void* context, NotificationKind kind, const wchar_t* value) {
    auto* self = static_cast<CKovaExtensions*>(context);
    switch (kind) {
    case NK_ADAPTER_DISCOVERED: {
        if (!(self->m_dwState.load() & ST_SCANNING)) return;
        // A flood of discoveries is cut off at the bound, so the client's queue never fills.
        if (static_cast<size_t>(self->m_nAdaptersFound.load()) >= kMaxApplicationItems) return;
        BSTR id = ::SysAllocString(value ? value : L"");
        if (!id) return;  // an adapter that cannot be reported is not counted either
        ++self->m_nAdaptersFound;
        self->NotifyClientWithString(WM_KOVA_ADAPTER_DISCOVERED, RC_SUCCESS, id, kNoChange);
        return;
    }
    case NK_CONNECTED: {
        // The connect worker reports the connection; a disconnection from now on waits for that
        // report, so the client hears of both in the application's order.
        StateLock lock(*self);
        if (self->m_connectPhase == ConnectPhase::kWaiting) self->m_connectPhase = ConnectPhase::kConfirmed;
        return;
    }
    case NK_DISCONNECTED: {
        UniqueBstr id;
        ReasonCode reason = RC_CONNECTION_DROPPED;
        {
            StateLock lock(*self);
            const DWORD state = self->m_dwState.load();
            reason = (state & ST_DISCONNECTING) ? RC_USER_DISCONNECTED : RC_CONNECTION_DROPPED;
            if (self->m_connectPhase == ConnectPhase::kConfirmed) {
                self->m_connectPhase = ConnectPhase::kDropPending;
                self->m_pendingDropReason = reason;
                return;
            }
            if (!(state & ST_CONNECTION_FLAGS)) return;
            // The stored string itself goes to the client; an empty one takes its place.
            UniqueBstr empty(L"");
            if (!empty.IsValid()) return;
            id = std::move(self->m_bsAdapterId);
            self->m_bsAdapterId = std::move(empty);
            self->ChangeStateLocked(kClearConnection);
        }
        HWND window = self->m_hCallbackWindow.load();
        if (window && ::PostMessageW(window, WM_KOVA_DISCONNECTED, reason, reinterpret_cast<LPARAM>(id.Get()))) {
            (void)id.Release();  // the receiver frees it
        }
        return;
    }
    default:
        // Connection-failed reaches the connect worker through its own exchange.
        return;
    }
}

void CKovaExtensions::OnChannelSessionEnded(void* context, TraceSession session) {
    auto* self = static_cast<CKovaExtensions*>(context);
    std::wstring cause;
    std::wstring id;
    try {
        cause = TakeFailureCause();
        id = self->AdapterIdText();
    } catch (const std::bad_alloc&) {
        // The line and the id are lost; the session's end is handled all the same.
    }
    DWORD generation = 0;
    bool reportDrop = false;
    HWND window = nullptr;  // the ended session's own, whatever an Initialize does next
    {
        StateLock lock(*self);
        window = self->m_hCallbackWindow.load();
        self->m_nBrokenChannelSession = session;
        const DWORD state = self->m_dwState.load();
        // Not this object session's channel, or one that Initialize or Shutdown is handling.
        if (session != self->m_nChannelSession || state == 0 || (state & (ST_INITIALIZING | ST_SHUTTING_DOWN))) return;
        generation = self->m_nGeneration;
        if (self->m_connectPhase == ConnectPhase::kConfirmed && self->m_connectPhaseGeneration == generation) {
            // The connect worker reports the connection first, then this drop.
            self->m_connectPhase = ConnectPhase::kDropPending;
            self->m_pendingDropReason = RC_CONNECTION_DROPPED;
        } else if (self->m_connectPhase != ConnectPhase::kDropPending) {
            // A connection being made or taken down is reported by its worker, whose wait ends now.
            reportDrop = (state & ST_CONNECTED) != 0;
        }
    }
    KOVA_TRACE_ERROR(session, L"the application ended the session: %ls%ls", cause.c_str(),
                     reportDrop ? L" -> WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED" : L"");
    if (!self->ResetSession(generation)) return;
    if (reportDrop) PostString(window, WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED, id);
}

bool CKovaExtensions::WasBrokenByApplication(TraceSession session) {
    StateLock lock(*this);
    return session != kNoTraceSession && m_nBrokenChannelSession == session;
}
