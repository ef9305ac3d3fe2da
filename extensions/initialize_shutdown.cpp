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

namespace {

// The oldest application version that speaks this protocol; each number is tested by itself.
constexpr DWORD kMinimumMajorVersion = 2;
constexpr DWORD kMinimumMinorVersion = 1;

// The init worker's error line: the reason that the client receives and the cause behind it.
void TraceInitializationFailure(ReasonCode reason) {
    std::wstring cause = TakeFailureCause();
    KOVA_TRACE_ERROR(kNoTraceSession, L"the initialisation failed: %ls -> %ls",
                     cause.empty() ? L"no cause was noted" : cause.c_str(), kova::ReasonName(reason));
}

}  // namespace

STDMETHODIMP CKovaExtensions::Initialize(ULONG hCallbackWindow) {
    if (!m_bConstructed) return E_INTERNAL_ERROR;
    // Window handles have 32 significant bits and widen by sign extension.
    HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<LONG>(hCallbackWindow)));
    if (!::IsWindow(window)) return E_INVALID_PARAMETER;

    // A lookup that cannot allocate counts as no installed application.
    DWORD major = 0;
    DWORD minor = 0;
    LookupResult found = OrOnAllocationFailure(LookupResult::OutOfMemory,
                                               [&] { return FindInstalledKovaVersion(major, minor); });
    if (found != LookupResult::Found || major < kMinimumMajorVersion || minor < kMinimumMinorVersion) {
        if (found == LookupResult::Found) {
            NoteFailureCause(L"the installed Kova application is version %lu.%lu", major, minor);
        }
        return E_INVALID_KOVAVERSION;
    }

    {
        AutoLock lock(m_csState);
        DWORD state = m_dwState.load();
        if (state & ST_INITIALIZING) return E_INITIALIZING;
        if (state != 0) return S_ALREADY_INITIALIZED;
        m_dwState = ST_INITIALIZING;
    }
    m_hCallbackWindow = window;

    if (!StartWorker(&CKovaExtensions::InitThreadProc, m_hInitThread)) {
        ChangeState(kResetState);
        return E_INTERNAL_ERROR;
    }
    return S_SUCCESS;
}

void CKovaExtensions::RunInitialization() {
    std::wstring commandLine;
    std::wstring executablePath;
    // A lookup that cannot allocate counts as no installed application.
    LookupResult found = OrOnAllocationFailure(
        LookupResult::OutOfMemory, [&] { return GetKovaLaunchCommandLine(commandLine, &executablePath); });
    if (found != LookupResult::Found) {
        TraceInitializationFailure(RC_KOVA_APP_NOT_FOUND);
        NotifyClient(WM_KOVA_INITIALIZATION_FAILED, RC_KOVA_APP_NOT_FOUND, 0, kResetState);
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
        TraceInitializationFailure(RC_KOVA_FAILED_TO_START);
        NotifyClient(WM_KOVA_INITIALIZATION_FAILED, RC_KOVA_FAILED_TO_START, 0, kResetState);
        return;
    }
    AppProcess app;
    app.hProcess.Reset(created.hProcess);
    app.hThread.Reset(created.hThread);
    app.dwProcessId = created.dwProcessId;
    app.dwThreadId = created.dwThreadId;

    // Only the program just started may serve the session: a pipe of the same name served by
    // another program makes the start fail.
    CommandResult result = OrOnAllocationFailure<CommandResult>(CR_NO_RESPONSE, [&] {
        m_channel.SetExpectedServer(executablePath);
        return m_channel.SendStart();
    });
    if (result != RE_SUCCESS) {
        TraceInitializationFailure(ReasonFromResult(result));
        NotifyClient(WM_KOVA_INITIALIZATION_FAILED, ReasonFromResult(result), 0, kResetState);
        // The process handles close here; the process itself is left running.
        return;
    }
    {
        // Nothing else touches m_piApp while ST_INITIALIZING is set.
        AutoLock lock(m_csState);
        m_piApp = std::move(app);
    }
    NotifyClient(WM_KOVA_INITIALIZED, RC_SUCCESS, 0, {ST_INITIALIZING, ST_INITIALIZED});
}

STDMETHODIMP CKovaExtensions::Shutdown() {
    bool disconnect = false;
    {
        AutoLock lock(m_csState);
        DWORD state = m_dwState.load();
        if (!IsReadyState(state)) return E_NOT_INITIALIZED;
        state |= ST_SHUTTING_DOWN;
        if (state & (ST_CONNECTED | ST_CONNECTING)) {
            state = (state & ~(ST_CONNECTING | ST_CONNECTED)) | ST_DISCONNECTING;
            disconnect = true;
        }
        m_dwState = state;
    }

    if (disconnect) {
        // The application's disconnected notification reaches OnChannelEvent as well, which
        // reports the disconnection to the client.
        CommandResult result = OrOnAllocationFailure<CommandResult>(
            CR_NO_RESPONSE, [&] { return m_channel.SendDisconnect(m_channel.Timings().shutdownDisconnectMs); });
        if (result != RE_SUCCESS) {
            NotifyClient(WM_KOVA_DISCONNECT_FAILED, ReasonFromResult(result), 0, kClearConnection);
        }
        ClearAdapterId();
    }

    CommandResult result =
        OrOnAllocationFailure<CommandResult>(CR_NO_RESPONSE, [&] { return m_channel.SendShutdown(); });
    if (result != RE_SUCCESS) return ReturnFromResult(result);  // ST_SHUTTING_DOWN stays

    // The handles are taken out together with the reset, so that an Initialize accepted right
    // after it cannot have its new handles closed here.
    AppProcess app;
    ScopedHandle threads[4];
    {
        AutoLock lock(m_csState);
        m_dwState = 0;
        app = std::exchange(m_piApp, AppProcess());
        threads[0] = std::move(m_hInitThread);
        threads[1] = std::move(m_hConnectThread);
        threads[2] = std::move(m_hDisconnectThread);
        threads[3] = std::move(m_hScanThread);
    }
    return S_SUCCESS;
}
