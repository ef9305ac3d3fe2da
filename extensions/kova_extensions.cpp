#include "extensions/kova_extensions.h"

#include <memory>
#include <new>
#include <utility>

#include "base/failure_cause.h"
#include "base/trace_log.h"
#include "interface/kova_client.h"

#include "base/module_thread.h"
#include "extensions/allocation_guard.h"
#include "host/display_topology.h"

TypeInfoHolder& KovaExtensionsTypeInfo() {
    static TypeInfoHolder holder(LIBID_QuimbelKovaLib, 1, 0, 0x409, IID_IKovaExtensions);
    return holder;
}

CKovaExtensions::CKovaExtensions() : m_channel(&CKovaExtensions::OnChannelEvent, this) {
    m_channel.SetSessionEndCallback(&CKovaExtensions::OnChannelSessionEnded, this);
}

CKovaExtensions::~CKovaExtensions() = default;

HRESULT CKovaExtensions::FinalConstruct() {
    // Construction always reports success: an object whose strings could not be allocated
    // still exists and refuses Initialize.
    m_bConstructed = false;
    if (m_csState.IsInitialized()) {
        m_bsAdapterId.Reset(::SysAllocString(L""));
        m_bsApiVersion.Reset(::SysAllocString(L"1.0"));
        m_bConstructed = m_bsAdapterId.IsValid() && m_bsApiVersion.IsValid();
    }
    m_dwState = 0;
    return S_OK;
}

void CKovaExtensions::FinalRelease() {
    // The last reference may go on a worker thread (workers hold one each); Shutdown then runs
    // there.
    if (m_dwState.load() != 0) (void)ShutdownSession();
    m_hInitThread.Reset();
    m_hConnectThread.Reset();
    m_hDisconnectThread.Reset();
    m_hScanThread.Reset();
    m_bsApiVersion.Reset();
}

HRESULT CKovaExtensions::InternalQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IKovaExtensions) {
        *object = static_cast<IKovaExtensions*>(this);
        return S_OK;
    }
    if (iid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

void CKovaExtensions::UseSettings(const ExtensionsSettings& settings) {
    m_channel.SetTimings(settings.timings);
    m_channel.SetPipeName(settings.pipeName);
    m_displayApi = settings.display ? settings.display : &RealDisplayApi();
}

void CKovaExtensions::TraceFailure(TraceSession session, const wchar_t* what, const std::wstring& detail,
                                   ReasonCode reason) noexcept {
    try {
        const std::wstring cause = TakeFailureCause();
        KOVA_TRACE_ERROR(session, L"%ls%ls: %ls -> %ls", what, detail.c_str(),
                         cause.empty() ? L"no cause was noted" : cause.c_str(), kova::ReasonName(reason));
    } catch (const std::bad_alloc&) {
        // The line is lost; the outcome is posted all the same.
    }
}

TraceSession CKovaExtensions::TraceNumber() const { return m_channel.SessionNumber(); }

void CKovaExtensions::ChangeStateLocked(StateChange change) {
    m_dwState = (m_dwState.load() & ~change.clear) | change.set;
}

CKovaExtensions::StateLock::StateLock(CKovaExtensions& object) : object_(object) {
    object_.m_csState.Enter();
    before_ = object_.m_dwState.load();
}

CKovaExtensions::StateLock::~StateLock() {
    const DWORD after = object_.m_dwState.load();
    const TraceSession session = object_.TraceNumber();
    object_.m_csState.Leave();
    if (after != before_) KOVA_TRACE_DEBUG(session, L"state 0x%02lX -> 0x%02lX", before_, after);
}

void CKovaExtensions::ChangeState(StateChange change) {
    if (change.clear == 0 && change.set == 0) return;
    StateLock lock(*this);
    ChangeStateLocked(change);
}

bool CKovaExtensions::ChangeStateFor(DWORD generation, StateChange change) {
    StateLock lock(*this);
    if (change.clear == 0 && change.set == 0) return generation == m_nGeneration;
    if (generation != m_nGeneration) return false;
    ChangeStateLocked(change);
    return true;
}

// A window that no longer exists gets nothing: the post fails (ERROR_INVALID_WINDOW_HANDLE),
// which is the answer IsWindow would have given, without a second call per message.
void CKovaExtensions::Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window) ::PostMessageW(window, message, wParam, lParam);
}

void CKovaExtensions::PostString(HWND window, UINT message, WPARAM wParam, const std::wstring& text) {
    UniqueBstr owned = UniqueBstr::FromText(text);
    if (!owned.IsValid() || !window) return;
    if (::PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(owned.Get()))) {
        (void)owned.Release();  // the receiver frees it
    }
}

void CKovaExtensions::NotifyClient(UINT message, WPARAM wParam, LPARAM lParam, StateChange change) {
    ChangeState(change);
    Post(m_hCallbackWindow.load(), message, wParam, lParam);
}


void CKovaExtensions::NotifyClientWithString(UINT message, WPARAM wParam, BSTR text, StateChange change) {
    UniqueBstr owned;
    owned.Reset(text);
    ChangeState(change);
    HWND window = m_hCallbackWindow.load();
    if (window && ::PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(owned.Get()))) {
        (void)owned.Release();  // the receiver frees it
    }
}

void CKovaExtensions::NotifyFromWorker(const WorkerTicket& ticket, UINT message, WPARAM wParam, LPARAM lParam,
                                       StateChange change) {
    ChangeStateFor(ticket.generation, change);
    Post(ticket.window, message, wParam, lParam);
}

CKovaExtensions::WorkerTicket CKovaExtensions::TicketLocked() {
    WorkerTicket ticket;
    ticket.object = this;
    ticket.generation = m_nGeneration;
    ticket.window = m_hCallbackWindow.load();
    ticket.session = m_nChannelSession;
    return ticket;
}

bool CKovaExtensions::ResetSession(DWORD generation) {
    AppProcess app;
    UniqueHandle threads[4];
    UniqueBstr id(L"");
    {
        StateLock lock(*this);
        if (generation != m_nGeneration) return false;
        ChangeStateLocked(kResetState);
        ++m_nGeneration;
        m_nChannelSession = kNoTraceSession;
        app = std::exchange(m_piApp, AppProcess());
        threads[0] = std::move(m_hInitThread);
        threads[1] = std::move(m_hConnectThread);
        threads[2] = std::move(m_hDisconnectThread);
        threads[3] = std::move(m_hScanThread);
        if (id.IsValid()) std::swap(id, m_bsAdapterId);
    }
    // The handles close here, outside the lock; the application's process is left running.
    return true;
}

namespace {

// The reference that a worker holds on its object; the thread gives it up as its last act,
// which may destroy the object.
class WorkerReference {
public:
    explicit WorkerReference(IUnknown* object) : object_(object) {}
    ~WorkerReference() { object_->Release(); }
    WorkerReference(const WorkerReference&) = delete;
    WorkerReference& operator=(const WorkerReference&) = delete;

private:
    IUnknown* object_;
};

}  // namespace

bool CKovaExtensions::StartWorker(LPTHREAD_START_ROUTINE proc, UniqueHandle& slot, const WorkerTicket& ticket) {
    auto* start = new (std::nothrow) WorkerTicket(ticket);
    if (!start) {
        NoteFailureCause(L"no memory to start a worker");
        return false;
    }
    start->object = this;
    IKovaExtensions* self = this;
    self->AddRef();
    UniqueHandle thread(CreateModuleThread(proc, start));
    if (!thread.IsValid()) {
        NoteFailureCause(L"CreateThread for a worker failed with error %lu", ::GetLastError());
        delete start;
        self->Release();  // the caller's own reference keeps the object
    }
    UniqueHandle previous;
    {
        StateLock lock(*this);
        previous = std::move(slot);
        slot = std::move(thread);
    }
    return slot.IsValid();
}

DWORD WINAPI CKovaExtensions::InitThreadProc(void* param) {
    std::unique_ptr<WorkerTicket> ticket(static_cast<WorkerTicket*>(param));
    CKovaExtensions* self = ticket->object;
    WorkerReference hold(static_cast<IKovaExtensions*>(self));
    OrOnAllocationFailure(0, [&] {
        self->RunInitialization(*ticket);
        return 0;
    });
    return 0;
}

DWORD WINAPI CKovaExtensions::ScanThreadProc(void* param) {
    std::unique_ptr<WorkerTicket> ticket(static_cast<WorkerTicket*>(param));
    CKovaExtensions* self = ticket->object;
    WorkerReference hold(static_cast<IKovaExtensions*>(self));
    self->RunScan(*ticket);
    return 0;
}

DWORD WINAPI CKovaExtensions::ConnectThreadProc(void* param) {
    std::unique_ptr<WorkerTicket> ticket(static_cast<WorkerTicket*>(param));
    CKovaExtensions* self = ticket->object;
    WorkerReference hold(static_cast<IKovaExtensions*>(self));
    self->RunConnection(*ticket);
    return 0;
}

DWORD WINAPI CKovaExtensions::DisconnectThreadProc(void* param) {
    std::unique_ptr<WorkerTicket> ticket(static_cast<WorkerTicket*>(param));
    CKovaExtensions* self = ticket->object;
    WorkerReference hold(static_cast<IKovaExtensions*>(self));
    self->RunDisconnection(*ticket);
    return 0;
}

std::wstring CKovaExtensions::AdapterIdText() {
    StateLock lock(*this);
    return m_bsAdapterId.Text();
}

UniqueBstr CKovaExtensions::SwapAdapterId(UniqueBstr id) {
    // A null string reads as empty everywhere, so a failed allocation of "" changes nothing
    // that a reader could see.
    if (!id.IsValid()) id.Reset(::SysAllocString(L""));
    StateLock lock(*this);
    std::swap(id, m_bsAdapterId);
    return id;
}

void CKovaExtensions::ClearAdapterId() {
    UniqueBstr previous = SwapAdapterId(UniqueBstr());
}

STDMETHODIMP CKovaExtensions::GetAPIVersion(BSTR* bsVersionNumber) {
    if (!bsVersionNumber) return E_INVALID_PARAMETER;
    *bsVersionNumber = !m_bsApiVersion.IsValid()
                           ? nullptr
                           : ::SysAllocStringLen(m_bsApiVersion.Get(), m_bsApiVersion.Length());
    return *bsVersionNumber ? S_SUCCESS : E_INTERNAL_ERROR;
}

STDMETHODIMP CKovaExtensions::SupplyAuthenticationInput(BSTR) { return E_NOT_IMPL; }

STDMETHODIMP CKovaExtensions::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IKovaExtensions ? S_OK : S_FALSE;
}

STDMETHODIMP CKovaExtensions::SetScreenMode(SM nScreenMode) { return ApplyScreenMode(nScreenMode); }

HRESULT CKovaExtensions::ApplyScreenMode(SM mode) {
    return OrOnAllocationFailure<HRESULT>(E_INTERNAL_ERROR, [&] { return ::SetScreenMode(mode, *m_displayApi); });
}
