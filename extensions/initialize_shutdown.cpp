// Initialize starts the application and opens the session on the init worker; Shutdown ends
// the session on the caller's thread.
#include <utility>
#include <vector>

#include "base/failure_cause.h"
#include "base/trace_log.h"
#include "extensions/allocation_guard.h"
#include "extensions/kova_extensions.h"
#include "extensions/result_mapping.h"
#include "host/kova_discovery.h"
#include "interface/kova_client.h"

STDMETHODIMP CKovaExtensions::Initialize(ULONG hCallbackWindow) {
    if (!m_bConstructed) return E_INTERNAL_ERROR;
    // Window handles have 32 significant bits and widen by sign extension.
    HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<LONG>(hCallbackWindow)));
    if (!::IsWindow(window)) return E_INVALID_PARAMETER;

    // A lookup that cannot allocate counts as no installed application.
    DWORD major = 0;
    DWORD minor = 0;
    const KovaLookup found = OrOnAllocationFailure(KovaLookup(LookupResult::OutOfMemory),
                                                   [&] { return FindSupportedKovaVersion(major, minor); });
    if (!found.Found()) {
        if (!found.cause.empty()) NoteFailureCause(L"%ls", found.cause.c_str());
        return E_INVALID_KOVAVERSION;
    }

    WorkerTicket ticket;
    {
        StateLock lock(*this);
        DWORD state = m_dwState.load();
        if (state & ST_INITIALIZING) return E_INITIALIZING;
        if (state != 0) return S_ALREADY_INITIALIZED;
        ChangeStateLocked({0xFFFFFFFFu, ST_INITIALIZING});
        m_hCallbackWindow = window;
        ticket = TicketLocked();
    }

    if (!StartWorker(&CKovaExtensions::InitThreadProc, m_hInitThread, ticket)) {
        ChangeStateFor(ticket.generation, kResetState);
        return E_INTERNAL_ERROR;
    }
    return S_SUCCESS;
}

void CKovaExtensions::RunInitialization(const WorkerTicket& ticket) {
    // Every failure ends the same way: one line, one message to the session's window, state 0.
    // The line carries the number of the session that START opened, when it got that far.
    TraceSession traced = kNoTraceSession;
    auto fail = [&](ReasonCode reason) {
        TraceFailure(traced, L"the initialisation failed", std::wstring(), reason);
        // The object is back at 0 before the client hears of it, so an Initialize made on
        // receipt of the message is accepted.
        ResetSession(ticket.generation);
        Post(ticket.window, WM_KOVA_INITIALIZATION_FAILED, reason, 0);
    };
    std::wstring commandLine;
    std::wstring executablePath;
    // A lookup that cannot allocate counts as no installed application.
    const KovaLookup found = OrOnAllocationFailure(
        KovaLookup(LookupResult::OutOfMemory), [&] { return GetKovaLaunchCommandLine(commandLine, &executablePath); });
    if (!found.Found()) {
        if (found.result == LookupResult::OutOfMemory) NoteFailureCause(L"no memory to read the application's entry");
        if (!found.cause.empty()) NoteFailureCause(L"%ls", found.cause.c_str());
        fail(RC_KOVA_APP_NOT_FOUND);
        return;
    }

    // The executable is named on its own as well as in the command line, so that the program
    // started is exactly the installed one, whatever the folder's text.
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::vector<wchar_t> writableCommandLine;
    PROCESS_INFORMATION created{};
    bool launched = OrOnAllocationFailure(false, [&] {
        writableCommandLine.assign(commandLine.begin(), commandLine.end());
        writableCommandLine.push_back(L'\0');
        return true;
    });
    KOVA_TRACE_DEBUG(kNoTraceSession, L"Starting the Kova application: %ls", commandLine.c_str());
    if (!launched || !::CreateProcessW(executablePath.c_str(), writableCommandLine.data(), nullptr, nullptr, FALSE,
                                       0, nullptr, nullptr, &startup, &created)) {
        if (launched) {
            NoteFailureCause(L"CreateProcessW(%ls) failed with error %lu", executablePath.c_str(), ::GetLastError());
        } else {
            NoteFailureCause(L"no memory for the launch command line");
        }
        fail(RC_KOVA_FAILED_TO_START);
        return;
    }
    AppProcess app;
    app.hProcess.Reset(created.hProcess);
    app.hThread.Reset(created.hThread);
    app.dwProcessId = created.dwProcessId;
    app.dwThreadId = created.dwThreadId;

    // Only the program just started may serve the session: a pipe of the same name served by
    // another program makes the start fail.
    const TraceSession before = m_channel.LastSessionNumber();
    CommandResult result = OrOnAllocationFailure<CommandResult>(CR_NO_RESPONSE, [&] {
        m_channel.SetExpectedServer(executablePath);
        return m_channel.SendStart();
    });
    if (m_channel.LastSessionNumber() != before) traced = m_channel.LastSessionNumber();
    if (result != RE_SUCCESS) {
        // The process handles close here; the process itself is left running.
        fail(ReasonFromResult(result));
        return;
    }
    const TraceSession session = m_channel.SessionNumber();
    {
        StateLock lock(*this);
        if (ticket.generation != m_nGeneration) return;  // cannot happen: nothing resets while initialising
        m_piApp = std::move(app);
        m_nChannelSession = session;
        ChangeStateLocked({ST_INITIALIZING, ST_INITIALIZED});
    }
    Post(ticket.window, WM_KOVA_INITIALIZED, RC_SUCCESS, 0);
    // The application may have left between its start and now, while its end was not yet ours
    // to handle: handle it now.
    if (m_channel.SessionNumber() != session) OnChannelSessionEnded(this, session);
}

STDMETHODIMP CKovaExtensions::Shutdown() { return ShutdownSession(); }

HRESULT CKovaExtensions::ShutdownSession() {
    bool disconnect = false;
    DWORD generation = 0;
    TraceSession session = kNoTraceSession;
    {
        StateLock lock(*this);
        DWORD state = m_dwState.load();
        if (!IsReadyState(state)) return E_NOT_INITIALIZED;
        state |= ST_SHUTTING_DOWN;
        if (state & (ST_CONNECTED | ST_CONNECTING)) {
            state = (state & ~(ST_CONNECTING | ST_CONNECTED)) | ST_DISCONNECTING;
            disconnect = true;
        }
        ChangeStateLocked({0xFFFFFFFFu, state});
        generation = m_nGeneration;
        session = m_nChannelSession;
    }

    if (disconnect) {
        // The application's disconnected notification reaches OnChannelEvent as well, which
        // reports the disconnection to the client.
        CommandResult result = OrOnAllocationFailure<CommandResult>(CR_NO_RESPONSE, [&] {
            return m_channel.SendDisconnect(m_channel.Timings().shutdownDisconnectMs, session);
        });
        if (result != RE_SUCCESS && WasBrokenByApplication(session)) {
            // The application went during the disconnection: the connection went with it.
            TraceFailure(session, L"the disconnection at shutdown ended with the session", std::wstring(),
                         RC_CONNECTION_DROPPED);
            PostString(m_hCallbackWindow.load(), WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED, AdapterIdText());
            ChangeState(kClearConnection);
        } else if (result != RE_SUCCESS) {
            const ReasonCode reason = ReasonFromResult(result);
            TraceFailure(session, L"the disconnection at shutdown failed", std::wstring(), reason);
            NotifyClient(WM_KOVA_DISCONNECT_FAILED, reason, 0, kClearConnection);
        }
        ClearAdapterId();
    }

    // The pipe is closed whatever SHUTDOWN brings, and the object is reset all the same: an
    // object is never left that can only be released.
    CommandResult result =
        OrOnAllocationFailure<CommandResult>(CR_NO_RESPONSE, [&] { return m_channel.SendShutdown(); });
    ResetSession(generation);
    if (result != RE_SUCCESS) return ReturnFromResult(result);
    return S_SUCCESS;
}
