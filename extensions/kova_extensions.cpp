#include "extensions/kova_extensions.h"

#include <new>

#include "base/scoped_bstr.h"

TypeInfoHolder& KovaExtensionsTypeInfo() {
    static TypeInfoHolder holder(LIBID_QuimbelKovaLib, 1, 0, 0x409, IID_IKovaExtensions);
    return holder;
}

CKovaExtensions::CKovaExtensions() : m_channel(nullptr, this) {}

CKovaExtensions::~CKovaExtensions() {
    if (m_bsAdapterId) ::SysFreeString(m_bsAdapterId);
}

HRESULT CKovaExtensions::FinalConstruct() {
    // Construction always reports success: an object whose strings could not be allocated
    // still exists and refuses Initialize.
    m_bConstructed = false;
    if (m_csState.IsInitialized()) {
        m_bsAdapterId = ::SysAllocString(L"");
        m_bsApiVersion = ::SysAllocString(L"1.0");
        m_bConstructed = m_bsAdapterId != nullptr && m_bsApiVersion != nullptr;
    }
    m_dwState = 0;
    return S_OK;
}

void CKovaExtensions::FinalRelease() {
    if (m_dwState.load() != 0) Shutdown();
    for (HANDLE* thread : {&m_hInitThread, &m_hConnectThread, &m_hDisconnectThread, &m_hScanThread}) {
        if (*thread) ::CloseHandle(*thread);
        *thread = nullptr;
    }
    if (m_bsApiVersion) ::SysFreeString(m_bsApiVersion);
    m_bsApiVersion = nullptr;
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

STDMETHODIMP CKovaExtensions::GetAPIVersion(BSTR* bsVersionNumber) {
    if (!bsVersionNumber) return E_INVALID_PARAMETER;
    *bsVersionNumber = m_bsApiVersion ? ::SysAllocStringLen(m_bsApiVersion, ::SysStringLen(m_bsApiVersion)) : nullptr;
    return *bsVersionNumber ? S_SUCCESS : E_INTERNAL_ERROR;
}

STDMETHODIMP CKovaExtensions::SupplyAuthenticationInput(BSTR) { return E_NOT_IMPL; }

STDMETHODIMP CKovaExtensions::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IKovaExtensions ? S_OK : S_FALSE;
}

// Behaviour of the following methods comes with the session, discovery and display code.
STDMETHODIMP CKovaExtensions::GetHostCapability(BSTR, BSTR*) { return E_INTERNAL_ERROR; }
STDMETHODIMP CKovaExtensions::Initialize(ULONG) { return E_INTERNAL_ERROR; }
STDMETHODIMP CKovaExtensions::Shutdown() { return E_INTERNAL_ERROR; }
STDMETHODIMP CKovaExtensions::StartScanForAdapters() { return E_INTERNAL_ERROR; }
STDMETHODIMP CKovaExtensions::StartConnectionToAdapter(BSTR, LONG, LONG, SM) { return E_INTERNAL_ERROR; }
STDMETHODIMP CKovaExtensions::DisconnectAdapter(BSTR) { return E_INTERNAL_ERROR; }
STDMETHODIMP CKovaExtensions::SetScreenMode(SM) { return E_INTERNAL_ERROR; }
STDMETHODIMP CKovaExtensions::GetHostStatus(BSTR, BSTR*) { return E_INTERNAL_ERROR; }
STDMETHODIMP CKovaExtensions::GetAdapterInformation(BSTR, BSTR, BSTR*) { return E_INTERNAL_ERROR; }
STDMETHODIMP CKovaExtensions::GetAdapterList(BSTR, BSTR, BSTR*) { return E_INTERNAL_ERROR; }
