// StartConnectionToAdapter with its checks and the connect worker; DisconnectAdapter and the
// disconnect worker.
#include <new>
#include <string>

#include "extensions/allocation_guard.h"
#include "extensions/kova_extensions.h"
#include "extensions/result_mapping.h"

namespace {

const wchar_t kMediaItem[] = L"Media";
const wchar_t kAudioVideoMedia[] = L"AT_AUDIO_VIDEO";

}  // namespace

STDMETHODIMP CKovaExtensions::StartConnectionToAdapter(BSTR bsAdapterId, LONG nSrcScreenRes, LONG nTgtScreenRes,
                                                       SM Mode) {
    if (nSrcScreenRes != 0 || nTgtScreenRes != 0) return E_INVALID_PARAMETER;
    {
        AutoLock lock(m_csState);
        DWORD state = m_dwState.load();
        if (!IsReadyState(state)) return E_NOT_INITIALIZED;
        if (state & ST_CONNECTION_FLAGS) return E_CONNECTED;
        m_dwState = state | ST_CONNECTING;
    }

    // Every refusal from here on gives the connection mark back and forgets the id, in one
    // step, so that a call accepted right after it cannot lose its own id.
    auto refuse = [this](HRESULT code) {
        ScopedBstr empty(L"");
        ScopedBstr previous;
        {
            AutoLock lock(m_csState);
            m_dwState = m_dwState.load() & ~ST_CONNECTING;
            previous = std::move(m_bsAdapterId);
            m_bsAdapterId = std::move(empty);
        }
        return code;
    };

    auto checks = [&]() -> HRESULT {
        ScopedBstr requested(bsAdapterId ? bsAdapterId : L"");  // the text up to its first NUL
        if (requested.IsNull()) return refuse(E_INTERNAL_ERROR);
        ScopedBstr previous = SwapAdapterId(std::move(requested));
        m_nScreenMode = Mode;  // judged by SetScreenMode after the connection

        if (AdapterIdText().empty()) {
            // An empty id asks for the application's default adapter.
            HostStatus status;
            CommandResult result = m_channel.SendStatus(status);
            if (result != RE_SUCCESS) return refuse(ReturnFromResult(result));
            ScopedBstr defaultId = ScopedBstr::FromText(status.DefaultAdapterId);
            if (defaultId.IsNull()) return refuse(E_INTERNAL_ERROR);
            previous = SwapAdapterId(std::move(defaultId));
        }

        std::wstring list;
        CommandResult result = m_channel.SendGetAdapterList(list);
        if (result != RE_SUCCESS) return refuse(ReturnFromResult(result));
        // A plain substring test over the comma-separated list, as the list is delivered.
        if (list.find(AdapterIdText()) == std::wstring::npos) return refuse(E_ADAPTER_NOT_FOUND);

        std::wstring media;
        result = m_channel.SendGetAdapterInfo(AdapterIdText(), kMediaItem, media);
        if (result != RE_SUCCESS) return refuse(ReturnFromResult(result));
        if (media != kAudioVideoMedia) return refuse(E_ADAPTER_TYPE);

        if (!StartWorker(&CKovaExtensions::ConnectThreadProc, m_hConnectThread)) return refuse(E_INTERNAL_ERROR);
        return S_SUCCESS;
    };
    // A string or list that cannot be allocated during the checks refuses the call as well.
    try {
        return checks();
    } catch (const std::bad_alloc&) {
        return refuse(E_INTERNAL_ERROR);
    }
}

void CKovaExtensions::RunConnection() {
    CommandResult result =
        OrOnAllocationFailure<CommandResult>(CR_NO_RESPONSE, [&] { return m_channel.SendConnect(AdapterIdText()); });
    if (result != RE_SUCCESS) {
        NotifyClient(WM_KOVA_CONNECTION_FAILED, ReasonFromResult(result), 0, kClearConnection);
        return;
    }
    MarkConnected();
    // Through the interface, as a client would call it; a mode it refuses leaves the screens
    // as they are.
    IKovaExtensions* self = this;
    (void)self->SetScreenMode(m_nScreenMode.load());
    NotifyClient(WM_KOVA_CONNECTED, RC_SUCCESS, 0, kNoChange);
}

void CKovaExtensions::MarkConnected() {
    AutoLock lock(m_csState);
    DWORD state = m_dwState.load();
    // A Shutdown that has ended the session while the confirmation was on its way has reset
    // the word (and an Initialize may have begun anew): a connection of the ended session
    // would make that word look ready.
    if (!(state & ST_INITIALIZED)) return;
    m_dwState = (state & ~(ST_CONNECTING | ST_DISCONNECTING)) | ST_CONNECTED;
}

STDMETHODIMP CKovaExtensions::DisconnectAdapter(BSTR bsAdapterId) {
    if (!IsReadyState(m_dwState.load())) return E_NOT_INITIALIZED;
    {
        AutoLock lock(m_csState);
        DWORD state = m_dwState.load();
        if (!(state & ST_CONNECTED)) return E_NOT_CONNECTED;
        // An empty id means the connected adapter; any other must match it exactly.
        if (::SysStringLen(bsAdapterId) != 0 &&
            ::VarBstrCmp(bsAdapterId, m_bsAdapterId.Get(), LOCALE_USER_DEFAULT, 0) != static_cast<HRESULT>(VARCMP_EQ)) {
            return E_ADAPTER_NOT_FOUND;
        }
        m_dwState = (state & ~(ST_CONNECTING | ST_CONNECTED)) | ST_DISCONNECTING;
    }
    if (!StartWorker(&CKovaExtensions::DisconnectThreadProc, m_hDisconnectThread)) {
        AutoLock lock(m_csState);
        DWORD state = m_dwState.load();
        if (state & ST_DISCONNECTING) m_dwState = (state & ~ST_DISCONNECTING) | ST_CONNECTED;
        return E_INTERNAL_ERROR;
    }
    return S_SUCCESS;
}

void CKovaExtensions::RunDisconnection() {
    // On success the application's disconnected notification reaches OnChannelEvent, which
    // reports the disconnection and clears the connection flags.
    CommandResult result = OrOnAllocationFailure<CommandResult>(
        CR_NO_RESPONSE, [&] { return m_channel.SendDisconnect(m_channel.Timings().workerDisconnectMs); });
    if (result != RE_SUCCESS) {
        NotifyClient(WM_KOVA_DISCONNECT_FAILED, ReasonFromResult(result), 0, kClearConnection);
    }
}
