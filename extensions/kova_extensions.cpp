#include "extensions/kova_extensions.h"

#include <new>
#include <utility>

#include "base/module_thread.h"
#include "extensions/allocation_guard.h"
#include "host/display_topology.h"

TypeInfoHolder& KovaExtensionsTypeInfo() {
    static TypeInfoHolder holder(LIBID_QuimbelKovaLib, 1, 0, 0x409, IID_IKovaExtensions);
    return holder;
}

CKovaExtensions::CKovaExtensions() : m_channel(&CKovaExtensions::OnChannelEvent, this) {}

CKovaExtensions::~CKovaExtensions() = default;

HRESULT CKovaExtensions::FinalConstruct() {
    // Construction always reports success: an object whose strings could not be allocated
    // still exists and refuses Initialize.
    m_bConstructed = false;
    if (m_csState.IsInitialized()) {
        m_bsAdapterId.Reset(::SysAllocString(L""));
        m_bsApiVersion.Reset(::SysAllocString(L"1.0"));
        m_bConstructed = !m_bsAdapterId.IsNull() && !m_bsApiVersion.IsNull();
    }
    m_dwState = 0;
    return S_OK;
}

void CKovaExtensions::FinalRelease() {
    // The last reference may go on a worker thread (workers hold one each); Shutdown then runs
    // there.
    if (m_dwState.load() != 0) Shutdown();
    m_hInitThread.Close();
    m_hConnectThread.Close();
    m_hDisconnectThread.Close();
    m_hScanThread.Close();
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
    m_displayApi = settings.display ? settings.display : &RealDisplayApi();
}

void CKovaExtensions::ChangeState(StateChange change) {
    AutoLock lock(m_csState);
    m_dwState = (m_dwState.load() & ~change.clear) | change.set;
}

void CKovaExtensions::NotifyClient(UINT message, WPARAM wParam, LPARAM lParam, StateChange change) {
    ChangeState(change);
    HWND window = m_hCallbackWindow.load();
    if (::IsWindow(window)) ::PostMessageW(window, message, wParam, lParam);
}

void CKovaExtensions::NotifyClientWithString(UINT message, WPARAM wParam, BSTR text, StateChange change) {
    ScopedBstr owned;
    owned.Reset(text);
    ChangeState(change);
    HWND window = m_hCallbackWindow.load();
    if (::IsWindow(window) && ::PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(owned.Get()))) {
        (void)owned.Release();  // the receiver frees it
    }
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

bool CKovaExtensions::StartWorker(LPTHREAD_START_ROUTINE proc, ScopedHandle& slot) {
    IKovaExtensions* self = this;
    self->AddRef();
    ScopedHandle thread(CreateModuleThread(proc, this));
    if (!thread.IsValid()) self->Release();  // the caller's own reference keeps the object
    ScopedHandle previous;
    {
        AutoLock lock(m_csState);
        previous = std::move(slot);
        slot = std::move(thread);
    }
    return slot.IsValid();
}

DWORD WINAPI CKovaExtensions::InitThreadProc(void* object) {
    auto* self = static_cast<CKovaExtensions*>(object);
    WorkerReference hold(static_cast<IKovaExtensions*>(self));
    self->RunInitialization();
    return 0;
}

DWORD WINAPI CKovaExtensions::ScanThreadProc(void* object) {
    auto* self = static_cast<CKovaExtensions*>(object);
    WorkerReference hold(static_cast<IKovaExtensions*>(self));
    self->RunScan();
    return 0;
}

DWORD WINAPI CKovaExtensions::ConnectThreadProc(void* object) {
    auto* self = static_cast<CKovaExtensions*>(object);
    WorkerReference hold(static_cast<IKovaExtensions*>(self));
    self->RunConnection();
    return 0;
}

DWORD WINAPI CKovaExtensions::DisconnectThreadProc(void* object) {
    auto* self = static_cast<CKovaExtensions*>(object);
    WorkerReference hold(static_cast<IKovaExtensions*>(self));
    self->RunDisconnection();
    return 0;
}

std::wstring CKovaExtensions::AdapterIdText() {
    AutoLock lock(m_csState);
    return m_bsAdapterId.Text();
}

ScopedBstr CKovaExtensions::SwapAdapterId(ScopedBstr id) {
    // A null string reads as empty everywhere, so a failed allocation of "" changes nothing
    // that a reader could see.
    if (id.IsNull()) id.Reset(::SysAllocString(L""));
    AutoLock lock(m_csState);
    std::swap(id, m_bsAdapterId);
    return id;
}

void CKovaExtensions::ClearAdapterId() {
    ScopedBstr previous = SwapAdapterId(ScopedBstr());
}

STDMETHODIMP CKovaExtensions::GetAPIVersion(BSTR* bsVersionNumber) {
    if (!bsVersionNumber) return E_INVALID_PARAMETER;
    *bsVersionNumber = m_bsApiVersion.IsNull()
                           ? nullptr
                           : ::SysAllocStringLen(m_bsApiVersion.Get(), m_bsApiVersion.Length());
    return *bsVersionNumber ? S_SUCCESS : E_INTERNAL_ERROR;
}

STDMETHODIMP CKovaExtensions::SupplyAuthenticationInput(BSTR) { return E_NOT_IMPL; }

STDMETHODIMP CKovaExtensions::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IKovaExtensions ? S_OK : S_FALSE;
}

STDMETHODIMP CKovaExtensions::SetScreenMode(SM nScreenMode) {
    return OrOnAllocationFailure<HRESULT>(E_INTERNAL_ERROR,
                                          [&] { return ::SetScreenMode(nScreenMode, *m_displayApi); });
}
