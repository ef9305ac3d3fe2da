#include "script/script_event.h"

#include <oleauto.h>

#include <utility>

#include "com/com_object.h"
#include "kova_client.h"

namespace {

constexpr const wchar_t* kEventNames[] = {
    L"Initialized",    L"InitializationFailed", L"AdapterDiscovered", L"ScanComplete",     L"NeedsAuthInput",
    L"ConnectionFailed", L"Connected",          L"Disconnected",      L"DisconnectFailed",
};

HRESULT ReturnText(const wchar_t* text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = ::SysAllocString(text ? text : L"");
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReturnNumber(LONG number, LONG* out) {
    if (!out) return E_POINTER;
    *out = number;
    return S_OK;
}

}  // namespace

TypeInfoHolder& ScriptEventTypeInfo() {
    static TypeInfoHolder holder(LIBID_QuimbelKovaScriptLib, 1, 0, LOCALE_NEUTRAL, IID_IScriptEvent);
    return holder;
}

const wchar_t* EventNameOfMessage(UINT message) {
    if (message == 0) return L"ApplicationEnded";
    if (message < WM_KOVA_INITIALIZED || message > WM_KOVA_DISCONNECT_FAILED) return nullptr;
    return kEventNames[message - WM_KOVA_INITIALIZED];
}

DISPID EventDispId(UINT message) {
    if (message == 0) return kApplicationEndedDispId;
    return static_cast<DISPID>(message - WM_KOVA_INITIALIZED + 1);
}

HRESULT CScriptEvent::InternalQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IScriptEvent) {
        *object = static_cast<IScriptEvent*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CScriptEvent::Create(SessionEvent event, IDispatch** created) {
    *created = nullptr;
    ComObject<CScriptEvent>* object = nullptr;
    HRESULT hr = ComObject<CScriptEvent>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->event_ = std::move(event);
    object->AddRef();
    *created = static_cast<IScriptEvent*>(object);
    return S_OK;
}

STDMETHODIMP CScriptEvent::get_Name(BSTR* name) { return ReturnText(EventNameOfMessage(event_.message), name); }

STDMETHODIMP CScriptEvent::get_Message(LONG* message) {
    return ReturnNumber(static_cast<LONG>(event_.message), message);
}

STDMETHODIMP CScriptEvent::get_Reason(BSTR* reason) {
    // The application's end comes with no reason: it is no message of the component.
    return ReturnText(event_.message == 0 ? L"" : kova::ReasonName(event_.reason, L""), reason);
}

STDMETHODIMP CScriptEvent::get_ReasonCode(LONG* reasonCode) { return ReturnNumber(event_.reason, reasonCode); }

STDMETHODIMP CScriptEvent::get_AdapterId(BSTR* adapterId) {
    if (!adapterId) return E_POINTER;
    *adapterId = ::SysAllocStringLen(event_.adapterId.Get(), event_.adapterId.Length());
    return *adapterId ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CScriptEvent::get_Count(LONG* count) { return ReturnNumber(event_.count, count); }
