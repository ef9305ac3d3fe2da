#include "script/script_session.h"

#include <oleauto.h>
#include <olectl.h>

#include <new>
#include <utility>

#include "base/trace_log.h"
#include "base/unique_bstr.h"
#include "kova_client.h"
#include "script/connection_enumerators.h"
#include "script/script_arguments.h"
#include "script/script_errors.h"
#include "script/script_event.h"

namespace {

HRESULT NullOutPointer() {
    return RaiseError(kova::E_INVALID_PARAMETER, L"E_INVALID_PARAMETER: a null out pointer");
}

// Whether the calling thread is a single-threaded apartment: a thread with a message loop, where
// the session's sinks are called.
bool InSingleThreadedApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(::CoGetApartmentType(&type, &qualifier))) return false;  // not initialised: the implicit MTA
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA;
}

}  // namespace

TypeInfoHolder& ScriptSessionTypeInfo() {
    static TypeInfoHolder holder(LIBID_QuimbelKovaScriptLib, 1, 0, LOCALE_NEUTRAL, IID_IScriptSession);
    return holder;
}

TypeInfoHolder& ScriptSessionClassInfo() {
    static TypeInfoHolder holder(LIBID_QuimbelKovaScriptLib, 1, 0, LOCALE_NEUTRAL, CLSID_ScriptSession);
    return holder;
}

HRESULT CScriptSession::FinalConstruct() {
    // Sinks are called on this thread when it has a message loop (a single-threaded
    // apartment), else on the window thread, which then joins the multithreaded apartment.
    const bool singleThreaded = InSingleThreadedApartment();
    HRESULT hr = delivery_.Start(singleThreaded);
    if (SUCCEEDED(hr)) hr = window_.Start(!singleThreaded);
    if (FAILED(hr)) return hr;
    // A component that cannot be created does not stop the session from being made: every
    // member then raises the reason, which a script can show, where a failed creation would
    // only say that the session cannot be created.
    innerResult_ = ::CoCreateInstance(CLSID_KovaExtensions, nullptr, CLSCTX_INPROC_SERVER, IID_IKovaExtensions,
                                      inner_.ReceiveVoid());
    if (FAILED(innerResult_)) {
        KOVA_TRACE_ERROR(kNoTraceSession, L"Script session: CoCreateInstance of KovaExtensions failed with 0x%08lX",
                         static_cast<unsigned long>(innerResult_));
        return S_OK;
    }
    // The application's end while nothing is under way reaches the window too. A component
    // without the interface leaves the session without that event.
    ComPtr<kova::IKovaNotices> notices;
    if (SUCCEEDED(inner_->QueryInterface(kova::IID_IKovaNotices, notices.ReceiveVoid()))) {
        notices->SetApplicationEndedMessage(WM_SCRIPT_APPLICATION_ENDED);
    }
    return S_OK;
}

void CScriptSession::FinalRelease() {
    // No sink is called from now on; the sinks are let go.
    delivery_.Close();
    connectionPoint_.Clear();
    // The inner object's final release may end a session and post its last messages; workers
    // that outlive it may post more. The window takes them until the component says that
    // nothing of it can post any more: a window destroyed earlier would lose what reached it.
    UniqueHandle componentGone;
    if (inner_) {
        ComPtr<kova::IKovaNotices> notices;
        if (SUCCEEDED(inner_->QueryInterface(kova::IID_IKovaNotices, notices.ReceiveVoid()))) {
            notices->GetDestroyedEvent(componentGone.Receive());
        }
    }
    inner_.Reset();
    window_.Stop(componentGone.Get(), kComponentGoneBoundMs);
    events_.Clear();
}

HRESULT CScriptSession::InternalQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IScriptSession) {
        *object = static_cast<IScriptSession*>(this);
        return S_OK;
    }
    if (iid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(this);
        return S_OK;
    }
    if (iid == IID_IConnectionPointContainer) {
        *object = static_cast<IConnectionPointContainer*>(this);
        return S_OK;
    }
    if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) {
        *object = static_cast<IProvideClassInfo2*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CScriptSession::InterfaceSupportsErrorInfo(REFIID iid) {
    return iid == IID_IScriptSession ? S_OK : S_FALSE;
}

STDMETHODIMP CScriptSession::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (!points) return E_POINTER;
    *points = nullptr;
    try {
        return CreateConnectionPointsEnumerator({&connectionPoint_}, points);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CScriptSession::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != DIID_IScriptSessionEvents) return CONNECT_E_NOCONNECTION;
    connectionPoint_.AddRef();
    *point = &connectionPoint_;
    return S_OK;
}

STDMETHODIMP CScriptSession::GetClassInfo(ITypeInfo** info) { return ScriptSessionClassInfo().GetTypeInfo(info); }

STDMETHODIMP CScriptSession::GetGUID(DWORD kind, GUID* guid) {
    if (!guid) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = GUID_NULL;
        return E_INVALIDARG;
    }
    *guid = DIID_IScriptSessionEvents;
    return S_OK;
}

// While a sink is advised, events are for the sinks; the queue serves clients without sinks,
// so a client that only handles events does not fill memory with them.
void CScriptSession::Take(SessionEvent event) {
    if (connectionPoint_.HasSinks() && delivery_.IsOpen()) {
        delivery_.Push(std::move(event));
        return;
    }
    events_.Push(std::move(event));
}

bool CScriptSession::TryHold() { return InternalTryAddRef(); }

void CScriptSession::Deliver(SessionEvent event) {
    const DISPID method = EventDispId(event.message);
    ComPtr<IDispatch> object;
    if (FAILED(CScriptEvent::Create(std::move(event), object.Receive()))) return;
    connectionPoint_.Raise(method, object.Get());
}

bool CScriptSession::Unhold() { return static_cast<IScriptSession*>(this)->Release() != 0; }

IKovaExtensions* CScriptSession::Inner() {
    if (inner_) {
        ForgetErrorInfo();
        return inner_.Get();
    }
    if (innerResult_ == REGDB_E_CLASSNOTREG) {
        RaiseError(innerResult_, L"QuimbelKovaExtensions.KovaExtensions cannot be created: the class is not registered "
                                 L"(REGDB_E_CLASSNOTREG); register QuimbelKovaExtensions.dll with regsvr32");
    } else {
        RaiseError(innerResult_,
                   L"QuimbelKovaExtensions.KovaExtensions cannot be created (" + DescribeCode(innerResult_) + L")");
    }
    return nullptr;
}

HRESULT CScriptSession::Outcome(HRESULT code, LONG* result) {
    if (FAILED(code)) return RaiseInnerFailure(inner_.Get(), IID_IKovaExtensions, code);
    *result = static_cast<LONG>(code);
    return Succeed();
}

HRESULT CScriptSession::Answer(HRESULT code, BSTR text, BSTR* value) {
    UniqueBstr owned;
    owned.Reset(text);
    if (FAILED(code)) return RaiseInnerFailure(inner_.Get(), IID_IKovaExtensions, code);
    if (!owned.IsValid()) owned.Reset(::SysAllocString(L""));
    if (!owned.IsValid()) return RaiseError(kova::E_INTERNAL_ERROR, DescribeCode(kova::E_INTERNAL_ERROR));
    *value = owned.Release();
    return Succeed();
}

STDMETHODIMP CScriptSession::get_ApiVersion(BSTR* version) {
    if (!version) return NullOutPointer();
    *version = nullptr;
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    BSTR text = nullptr;
    HRESULT hr = inner->GetAPIVersion(&text);
    return Answer(hr, text, version);
}

STDMETHODIMP CScriptSession::HostCapability(VARIANT key, BSTR* value) {
    if (!value) return NullOutPointer();
    *value = nullptr;
    UniqueBstr keyText;
    HRESULT hr = TextArgument(key, L"HostCapability", L"the key", &keyText);
    if (FAILED(hr)) return hr;
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    BSTR text = nullptr;
    hr = inner->GetHostCapability(keyText.Get(), &text);
    return Answer(hr, text, value);
}

STDMETHODIMP CScriptSession::Initialize(LONG* result) {
    if (!result) return NullOutPointer();
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    // The component takes the window as a 32-bit number; window handles fit in one.
    ULONG window = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window_.Handle()));
    return Outcome(inner->Initialize(window), result);
}

STDMETHODIMP CScriptSession::Shutdown(LONG* result) {
    if (!result) return NullOutPointer();
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    return Outcome(inner->Shutdown(), result);
}

STDMETHODIMP CScriptSession::StartScan(LONG* result) {
    if (!result) return NullOutPointer();
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    return Outcome(inner->StartScanForAdapters(), result);
}

STDMETHODIMP CScriptSession::Connect(VARIANT adapterId, VARIANT mode, VARIANT source, VARIANT target, LONG* result) {
    if (!result) return NullOutPointer();
    UniqueBstr id;
    SM screenMode = Default;
    LONG sourceResolution = 0;
    LONG targetResolution = 0;
    HRESULT hr = TextArgument(adapterId, L"Connect", L"the adapter id", &id);
    if (SUCCEEDED(hr)) hr = ScreenModeArgument(mode, L"Connect", &screenMode);
    if (SUCCEEDED(hr)) hr = NumberArgument(source, L"Connect", L"the source resolution", 0, &sourceResolution);
    if (SUCCEEDED(hr)) hr = NumberArgument(target, L"Connect", L"the target resolution", 0, &targetResolution);
    if (FAILED(hr)) return hr;
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    return Outcome(inner->StartConnectionToAdapter(id.Get(), sourceResolution, targetResolution, screenMode), result);
}

STDMETHODIMP CScriptSession::Disconnect(VARIANT adapterId, LONG* result) {
    if (!result) return NullOutPointer();
    UniqueBstr id;
    HRESULT hr = TextArgument(adapterId, L"Disconnect", L"the adapter id", &id);
    if (FAILED(hr)) return hr;
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    return Outcome(inner->DisconnectAdapter(id.Get()), result);
}

STDMETHODIMP CScriptSession::SetScreenMode(VARIANT mode, LONG* result) {
    if (!result) return NullOutPointer();
    SM screenMode = Default;
    HRESULT hr = ScreenModeArgument(mode, L"SetScreenMode", &screenMode);
    if (FAILED(hr)) return hr;
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    return Outcome(inner->SetScreenMode(screenMode), result);
}

STDMETHODIMP CScriptSession::HostStatus(VARIANT key, BSTR* value) {
    if (!value) return NullOutPointer();
    *value = nullptr;
    UniqueBstr keyText;
    HRESULT hr = TextArgument(key, L"HostStatus", L"the key", &keyText);
    if (FAILED(hr)) return hr;
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    BSTR text = nullptr;
    hr = inner->GetHostStatus(keyText.Get(), &text);
    return Answer(hr, text, value);
}

STDMETHODIMP CScriptSession::AdapterInfo(VARIANT adapterId, VARIANT key, BSTR* value) {
    if (!value) return NullOutPointer();
    *value = nullptr;
    UniqueBstr id;
    UniqueBstr keyText;
    HRESULT hr = TextArgument(adapterId, L"AdapterInfo", L"the adapter id", &id);
    if (SUCCEEDED(hr)) hr = TextArgument(key, L"AdapterInfo", L"the key", &keyText);
    if (FAILED(hr)) return hr;
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    BSTR text = nullptr;
    hr = inner->GetAdapterInformation(id.Get(), keyText.Get(), &text);
    return Answer(hr, text, value);
}

STDMETHODIMP CScriptSession::AdapterList(VARIANT filter, VARIANT type, BSTR* list) {
    if (!list) return NullOutPointer();
    *list = nullptr;
    UniqueBstr filterText;
    UniqueBstr typeText;
    HRESULT hr = TextArgument(filter, L"AdapterList", L"the filter", &filterText);
    if (SUCCEEDED(hr)) hr = TextArgument(type, L"AdapterList", L"the type", &typeText);
    if (FAILED(hr)) return hr;
    IKovaExtensions* inner = Inner();
    if (!inner) return innerResult_;
    BSTR text = nullptr;
    hr = inner->GetAdapterList(filterText.Get(), typeText.Get(), &text);
    return Answer(hr, text, list);
}

STDMETHODIMP CScriptSession::WaitForEvent(LONG timeoutMs, IDispatch** event) {
    if (!event) return NullOutPointer();
    *event = nullptr;
    SessionEvent next;
    if (!events_.Take(timeoutMs, &next)) return Succeed();  // Nothing: the time-out passed
    HRESULT hr = CScriptEvent::Create(std::move(next), event);
    if (FAILED(hr)) return RaiseError(kova::E_INTERNAL_ERROR, DescribeCode(kova::E_INTERNAL_ERROR));
    return Succeed();
}

STDMETHODIMP CScriptSession::get_PendingEvents(LONG* count) {
    if (!count) return NullOutPointer();
    *count = static_cast<LONG>(events_.Count());
    return Succeed();
}

STDMETHODIMP CScriptSession::ClearEvents() {
    events_.Clear();
    return Succeed();
}
