// Initialize starts the application and opens the session on the init worker; Shutdown ends
// the session on the caller's thread.
#include <utility>

#include "base/failure_cause.h"
#include "base/format_text.h"
#include "base/process_start.h"
#include "base/trace_log.h"
#include "extensions/allocation_guard.h"
#include "extensions/call_reporting.h"
#include "extensions/kova_extensions.h"
#include "extensions/object_state.h"
#include "extensions/result_mapping.h"
#include "extensions/state_table.h"
#include "host/kova_discovery.h"
#include "interface/kova_client.h"

namespace {

// What IKovaFailureInfo gives for a failed initialisation: the form of a failed call's error
// information, with the reason in place of the code.
std::wstring InitializationFailureText(ReasonCode reason, const std::wstring& cause) noexcept {
    try {
        return DescribedFailure(kova::ReasonName(reason), kova::DescribeReason(reason), cause);
    } catch (const std::bad_alloc&) {
        return std::wstring();  // the message is posted all the same
    }
}

}  // namespace

HRESULT CKovaExtensions::InitializeSession(ULONG hCallbackWindow) {
    if (!m_bConstructed) return E_INTERNAL_ERROR;
    // Window handles have 32 significant bits and widen by sign extension.
    HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<LONG>(hCallbackWindow)));
    if (!::IsWindow(window)) {
        return FailWith(E_INVALID_PARAMETER, FormatText(L"hCallbackWindow 0x%08lX is not a window: give a window that "
                                                        L"this process made (a message-only window will do)",
                                                        static_cast<unsigned long>(hCallbackWindow)));
    }

    // A lookup that cannot allocate counts as no installed application.
    DWORD major = 0;
    DWORD minor = 0;
    const KovaLookup found = OrOnAllocationFailure(KovaLookup(LookupResult::OutOfMemory),
                                                   [&] { return FindSupportedKovaVersion(major, minor); });
    if (!found.Found()) return FailWith(E_INVALID_KOVAVERSION, found.cause);

    // The outcomes of an ended session reach its window before a new session begins.
    if (!state_->WaitForEarlierOutcomes(m_channel.Timings().outcomeDrainMs)) {
        KOVA_TRACE_ERROR(kNoTraceSession, L"outcomes of the ended session were still undelivered after %d ms",
                         m_channel.Timings().outcomeDrainMs);
    }
    EventInput input;
    input.window = window;
    Decision accepted = Apply(StateEvent::kInitializeAccepted, std::move(input));
    if (!accepted.taken) {
        return accepted.refusal;
    }
    SetInitializationFailure(std::wstring());
    if (!StartWorker(WorkerKind::kInit, &CKovaExtensions::RunInitialization, accepted.ticket)) {
        Apply(StateEvent::kInitializeUndone, accepted.ticket);
        return E_INTERNAL_ERROR;
    }
    return S_SUCCESS;
}

void CKovaExtensions::RunInitialization(RequestTicket& ticket) {
    TraceSession traced = kNoTraceSession;
    std::wstring executablePath;
    std::wstring installFolder;
    EventInput started;
    // The launch: found, started and its session opened, or the reason why not.
    auto launch = [&](std::wstring& cause) -> ReasonCode {
        std::wstring commandLine;
        // A lookup that cannot allocate counts as no installed application.
        const KovaLookup found = OrOnAllocationFailure(
            KovaLookup(LookupResult::OutOfMemory), [&] { return GetKovaLaunchCommandLine(commandLine, &executablePath, &installFolder); });
        if (!found.Found()) {
            cause = found.result == LookupResult::OutOfMemory ? L"no memory to read the application's entry" : found.cause;
            return RC_KOVA_APP_NOT_FOUND;
        }
        // The executable is named on its own as well as in the command line, so that the
        // program started is exactly the installed one, whatever the folder's text; it runs in
        // its own folder, so that the client's current directory is not where it looks for
        // its DLLs and files.
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created{};
        KOVA_TRACE_DEBUG(kNoTraceSession, L"Starting the Kova application: %ls", commandLine.c_str());
        // Started as a desktop program is on its client's behalf: in a process group of its own,
        // so that a console client's Ctrl+C and Ctrl+Break stay the client's, and, should the
        // executable be a console program, without a console window over the client's windows.
        const DWORD kApplicationCreationFlags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
        int restarts = 0;
        const BOOL launched = StartProcess(executablePath.c_str(), commandLine, FALSE, kApplicationCreationFlags,
                                           installFolder.c_str(), startup, created, restarts);
        const DWORD error = ::GetLastError();
        if (restarts) {
            KOVA_TRACE_DEBUG(kNoTraceSession, L"The application's start failed with error %ld and was made again %d time(s)",
                             ERROR_INTERNAL_ERROR, restarts);
        }
        if (!launched) {
            cause = FormatText(L"CreateProcessW(%ls) failed with error %lu", executablePath.c_str(), error);
            return RC_KOVA_FAILED_TO_START;
        }
        started.app.hProcess.Reset(created.hProcess);
        started.app.hThread.Reset(created.hThread);
        started.app.dwProcessId = created.dwProcessId;
        started.app.dwThreadId = created.dwThreadId;

        // Only the process just started may serve the session: a pipe of the same name served
        // by any other process (another copy of the same program too) makes the start fail.
        const TraceSession before = m_channel.LastSessionNumber();
        ExpectedServer expected;
        expected.executablePath = executablePath;
        expected.processId = created.dwProcessId;
        expected.process = created.hProcess;
        m_channel.SetExpectedServer(expected);
        const CommandOutcome outcome = m_channel.SendStart();
        if (m_channel.LastSessionNumber() != before) traced = m_channel.LastSessionNumber();
        if (!outcome.Succeeded()) {
            cause = outcome.cause;
            return ReasonFromResult(outcome.result);
        }
        return RC_SUCCESS;
    };
    std::wstring cause;
    ReasonCode reason = RC_KOVA_APP_NOT_FOUND;
    try {
        reason = launch(cause);
    } catch (const std::bad_alloc&) {
        // What cannot be allocated cannot be started; an opened session is closed again.
        if (m_channel.IsStarted()) (void)GuardedCommand([&] { return m_channel.SendShutdown(); });
        reason = started.app.hProcess.IsValid() ? RC_INTERNAL_ERROR
                 : executablePath.empty()       ? RC_KOVA_APP_NOT_FOUND
                                                : RC_KOVA_FAILED_TO_START;
    }
    if (reason != RC_SUCCESS) {
        // One line, the object back at 0 (the process handles close, the process itself is
        // left running), then one message to the session's window.
        TraceFailure(traced, L"the initialisation failed", std::wstring(), cause, reason);
        SetInitializationFailure(InitializationFailureText(reason, cause));
        EventInput failed;
        failed.reason = reason;
        Apply(StateEvent::kStartFailed, ticket, std::move(failed));
        return;
    }
    const TraceSession session = m_channel.SessionNumber();
    started.session = session;
    const Decision decision = Apply(StateEvent::kStarted, ticket, std::move(started));
    // The application may have left between its start and now, while its end was not yet ours
    // to handle: handle it now.
    if (m_channel.SessionNumber() != session) {
        OnChannelSessionEnded(this, session, L"the application ended the session as soon as it had started");
    } else if (decision.shutDownNow) {
        // The last client went while the session was starting.
        (void)ShutdownSession();
    }
}

HRESULT CKovaExtensions::ShutdownSession() {
    Decision begun = Apply(StateEvent::kShutdownBegun);
    if (!begun.taken) return begun.refusal;
    RequestTicket& ticket = begun.ticket;
    const ChannelTimings& timings = m_channel.Timings();

    // A disconnection that DisconnectAdapter began is Shutdown's own: its DISCONNECT goes on,
    // within what Shutdown's own would have (its answer, then two rounds of half of it), and its
    // worker posts the true outcome. No second DISCONNECT follows.
    const ConnectionState found = state_->StateOf(ticket);
    const bool adopts = (ConnectionBit(found) & kDisconnecting) != 0;
    const Adoption adoption{timings.shutdownDisconnectMs, timings.shutdownDisconnectMs / 2};
    // Every other wait in the session ends now: the waiting calls return, and the workers post
    // their one outcome, which all reach the client before Shutdown returns.
    m_channel.BeginClosing(ticket.session, adopts ? &adoption : nullptr);
    const int drainMs = timings.outcomeDrainMs + (adopts ? 2 * timings.shutdownDisconnectMs : 0);
    if (!state_->WaitUntilDelivered(static_cast<DWORD>(drainMs))) {
        KOVA_TRACE_ERROR(ticket.session, L"Shutdown: outcomes were still undelivered after %d ms; it goes on", drainMs);
    }

    // What the workers left: a connection that the client heard of, which Shutdown takes down
    // and reports, or one whose CONNECT went while the client never heard of it, which the
    // application is told to let go (nothing waits for that, nothing is posted).
    const ConnectionState left = state_->StateOf(ticket);
    if ((ConnectionBit(left) & kShutdownDisconnects) != 0) {
        const bool letGo = left == ConnectionState::kLetGoByShutdown;
        const CommandOutcome outcome = m_channel.SendDisconnect(timings.shutdownDisconnectMs, ticket.session,
                                                                ExchangeRole::kClosing, ticket.adapterId, !letGo);
        EventInput input;
        input.succeeded = outcome.Succeeded();
        input.broken = outcome.broken;
        input.reason = outcome.Succeeded() ? RC_SUCCESS : ReasonFromResult(outcome.result);
        if (!outcome.Succeeded()) {
            TraceFailure(ticket.session, L"the disconnection at shutdown failed", std::wstring(), outcome.cause,
                         outcome.broken ? RC_CONNECTION_DROPPED : input.reason);
        }
        Apply(StateEvent::kShutdownDisconnected, ticket, std::move(input));
    }

    // The pipe is closed whatever SHUTDOWN brings, and the object is reset all the same: an
    // object is never left that can only be released.
    const CommandOutcome outcome = m_channel.SendShutdown();
    Apply(StateEvent::kReset, ticket);
    if (!outcome.Succeeded()) return FailWith(ReturnFromResult(outcome.result), outcome.cause);
    return S_SUCCESS;
}
