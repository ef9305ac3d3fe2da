// The notifications that the application sends on its own, as the session's reader thread
// reports them.
#include "extensions/kova_extensions.h"

void CKovaExtensions::OnChannelEvent(void* context, NotificationKind kind, const wchar_t* value) {
    auto* self = static_cast<CKovaExtensions*>(context);
    switch (kind) {
    case NK_ADAPTER_DISCOVERED: {
        if (!(self->m_dwState.load() & ST_SCANNING)) return;
        BSTR id = ::SysAllocString(value ? value : L"");
        if (!id) return;  // an adapter that cannot be reported is not counted either
        ++self->m_nAdaptersFound;
        self->NotifyClientWithString(WM_KOVA_ADAPTER_DISCOVERED, RC_SUCCESS, id, kNoChange);
        return;
    }
    case NK_DISCONNECTED: {
        DWORD state = self->m_dwState.load();
        if (!(state & ST_CONNECTION_FLAGS)) return;
        ReasonCode reason = (state & ST_DISCONNECTING) ? RC_USER_DISCONNECTED : RC_CONNECTION_DROPPED;
        // The stored string itself goes to the client; an empty one takes its place.
        ScopedBstr id = self->SwapAdapterId(ScopedBstr());
        if (id.IsNull()) id.Reset(::SysAllocString(L""));
        self->NotifyClientWithString(WM_KOVA_DISCONNECTED, reason, id.Release(), kClearConnection);
        return;
    }
    default:
        // Connected and connection-failed reach the connect worker through its own exchange.
        return;
    }
}
