// StartScanForAdapters and the scan worker. The adapters found during the scan are posted by
// OnChannelEvent on the reader thread.
#include "base/failure_cause.h"
#include "base/trace_log.h"
#include "extensions/allocation_guard.h"
#include "extensions/kova_extensions.h"
#include "extensions/result_mapping.h"
#include "interface/kova_client.h"

STDMETHODIMP CKovaExtensions::StartScanForAdapters() {
    WorkerTicket ticket;
    {
        StateLock lock(*this);
        DWORD state = m_dwState.load();
        if (!IsReadyState(state)) return E_NOT_INITIALIZED;
        if (state & ST_SCANNING) return S_SUCCESS;  // the running scan goes on, its count too
        if (state & ST_CONNECTION_FLAGS) return E_NO_SCAN_WHILE_CONNECTED;
        ChangeStateLocked({0, ST_SCANNING});
        m_nAdaptersFound = 0;
        ticket = TicketLocked();
    }
    if (!StartWorker(&CKovaExtensions::ScanThreadProc, m_hScanThread, ticket)) {
        ChangeStateFor(ticket.generation, {ST_SCANNING, 0});
        return E_INTERNAL_ERROR;
    }
    return S_SUCCESS;
}

void CKovaExtensions::RunScan(const WorkerTicket& ticket) {
    CommandResult result =
        OrOnAllocationFailure<CommandResult>(CR_NO_RESPONSE, [&] { return m_channel.SendScan(ticket.session); });
    ReasonCode reason = RC_SUCCESS;
    if (result != RE_SUCCESS) {
        reason = ReasonFromResult(result);
        if (reason == RC_ALREADY_CONNECTED) {
            // The application refuses to scan while it has a connection: to the client that
            // is a scan that could not start.
            reason = RC_UNABLE_TO_START_SCAN;
        } else if (m_dwState.load() & (ST_CONNECTING | ST_CONNECTED)) {
            reason = RC_CONNECT_CANCELLED_SCAN;
        }
        TraceFailure(ticket.session, L"the scan failed", std::wstring(), reason);
    }
    LONG found = m_nAdaptersFound.load();
    NotifyFromWorker(ticket, WM_KOVA_SCAN_COMPLETE, reason, found, {ST_SCANNING, 0});
}
