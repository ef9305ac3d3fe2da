// StartScanForAdapters and the scan worker. The adapters found during the scan are posted as
// the session's reader thread reports them (extensions/session_events.cpp).
#include <utility>

#include "base/format_text.h"
#include "extensions/allocation_guard.h"
#include "extensions/call_reporting.h"
#include "extensions/kova_extensions.h"
#include "extensions/result_mapping.h"
#include "interface/kova_client.h"

HRESULT CKovaExtensions::StartScan() {
    Decision accepted = Apply(StateEvent::kScanAccepted);
    if (!accepted.taken) {
        // S_SUCCESS: the running scan goes on, its count too.
        if (accepted.refusal == kova::E_NO_SCAN_WHILE_CONNECTED) {
            return FailWith(E_NO_SCAN_WHILE_CONNECTED, ConnectionInTheWay(accepted));
        }
        return accepted.refusal;
    }
    if (!StartWorker(WorkerKind::kScan, &CKovaExtensions::RunScan, accepted.ticket)) {
        Apply(StateEvent::kScanUndone, accepted.ticket);
        return E_INTERNAL_ERROR;
    }
    return S_SUCCESS;
}

void CKovaExtensions::RunScan(RequestTicket& ticket) {
    const CommandOutcome outcome = GuardedCommand([&] { return m_channel.SendScan(ticket.session); });
    EventInput input;
    input.succeeded = outcome.Succeeded();
    input.reason = outcome.Succeeded() ? RC_SUCCESS : ReasonFromResult(outcome.result);
    const Decision decision = Apply(StateEvent::kScanEnded, ticket, std::move(input));
    if (!outcome.Succeeded()) {
        TraceFailure(ticket.session, L"the scan failed", std::wstring(), outcome.cause,
                     static_cast<ReasonCode>(decision.posts[0].wParam));
    }
}
