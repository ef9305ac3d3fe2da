// The notifications that the application sends on its own, as the session's reader thread
// reports them, and the end of the session when the application goes.
#include <new>
#include <utility>

#include "base/trace_log.h"
#include "extensions/kova_extensions.h"

void CKovaExtensions::OnChannelEvent(void* context, NotificationKind kind, const wchar_t* value) {
    auto* self = static_cast<CKovaExtensions*>(context);
    try {
        switch (kind) {
        case NK_ADAPTER_DISCOVERED: {
            EventInput input;
            input.text = value ? value : L"";
            self->Apply(StateEvent::kDiscovered, std::move(input));
            return;
        }
        case NK_CONNECTED:
        case NK_DISCONNECTED: {
            // The adapter it names (none: null), judged against the connection's.
            EventInput input;
            input.text = value ? value : L"";
            self->Apply(kind == NK_CONNECTED ? StateEvent::kConfirmed : StateEvent::kDropped, std::move(input));
            return;
        }
        default:
            // Connection-failed reaches the connect worker through its own exchange.
            return;
        }
    } catch (const std::bad_alloc&) {
        // An adapter that cannot be reported is neither counted nor posted.
    }
}

void CKovaExtensions::OnChannelSessionEnded(void* context, TraceSession session, const wchar_t* cause) {
    auto* self = static_cast<CKovaExtensions*>(context);
    EventInput input;
    input.session = session;
    const Decision decision = self->Apply(StateEvent::kSessionEnded, std::move(input));
    if (!decision.taken) return;  // not this session's, or one that Initialize or Shutdown handles
    KOVA_TRACE_ERROR(session, L"the application ended the session: %ls%ls", cause ? cause : L"",
                     decision.postCount > 0 ? L" -> WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED" : L"");
}
