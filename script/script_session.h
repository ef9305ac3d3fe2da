// CScriptSession: a whole Kova session for callers without a window or a message loop. It
// creates one KovaExtensions object through COM, as any client does, hands it a window of its
// own (script/event_window.h) and turns every posted message into an event: for the sinks
// advised on its connection point (IScriptSessionEvents), or, while none is, for a queue that
// the caller reads with WaitForEvent. Every value is a return value; a failing call raises a
// COM error whose number is the component's ReturnCode.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>

#include "QuimbelKovaLib.h"
#include "QuimbelKovaScriptLib.h"
#include "com/com_ptr.h"
#include "com/dispatch_impl.h"
#include "com/object_root.h"
#include "com/type_info_holder.h"
#include "script/event_delivery.h"
#include "script/event_queue.h"
#include "script/event_target.h"
#include "script/event_window.h"
#include "script/session_connection_point.h"

// The type information of IScriptSession from the registered QuimbelKovaScriptLib 1.0.
TypeInfoHolder& ScriptSessionTypeInfo();
// The type information of the class ScriptSession, for IProvideClassInfo.
TypeInfoHolder& ScriptSessionClassInfo();

// How long a session's release goes on taking the component's messages, waiting for the
// component object to be destroyed, before its window goes regardless.
constexpr DWORD kComponentGoneBoundMs = 10000;

class CScriptSession : public ComObjectRootMT,
                       public DispatchImpl<IScriptSession, &ScriptSessionTypeInfo>,
                       public ISupportErrorInfo,
                       public IConnectionPointContainer,
                       public IProvideClassInfo2,
                       private EventTarget,
                       private DeliveryClient {
public:
    CScriptSession() = default;

    HRESULT FinalConstruct();
    void FinalRelease();
    HRESULT InternalQueryInterface(REFIID iid, void** object);

    // IScriptSession
    STDMETHODIMP get_ApiVersion(BSTR* version) override;
    STDMETHODIMP HostCapability(VARIANT key, BSTR* value) override;
    STDMETHODIMP Initialize(LONG* result) override;
    STDMETHODIMP Shutdown(LONG* result) override;
    STDMETHODIMP StartScan(LONG* result) override;
    STDMETHODIMP Connect(VARIANT adapterId, VARIANT mode, VARIANT source, VARIANT target, LONG* result) override;
    STDMETHODIMP Disconnect(VARIANT adapterId, LONG* result) override;
    STDMETHODIMP SetScreenMode(VARIANT mode, LONG* result) override;
    STDMETHODIMP HostStatus(VARIANT key, BSTR* value) override;
    STDMETHODIMP AdapterInfo(VARIANT adapterId, VARIANT key, BSTR* value) override;
    STDMETHODIMP AdapterList(VARIANT filter, VARIANT type, BSTR* list) override;
    STDMETHODIMP WaitForEvent(LONG timeoutMs, IDispatch** event) override;
    STDMETHODIMP get_PendingEvents(LONG* count) override;
    STDMETHODIMP ClearEvents() override;

    // ISupportErrorInfo
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

    // IConnectionPointContainer: the one point, for IScriptSessionEvents
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    // IProvideClassInfo2
    STDMETHODIMP GetClassInfo(ITypeInfo** info) override;
    STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override;

    // The window handed to the component (for tests).
    HWND EventWindowHandle() const { return window_.Handle(); }

private:
    // EventTarget: from the window thread
    void Take(SessionEvent event) override;
    // DeliveryClient
    bool TryHold() override;
    void Deliver(SessionEvent event) override;
    bool Unhold() override;

    // The inner object, or null after raising the reason why there is none.
    IKovaExtensions* Inner();
    // A code of a method that starts work or ends the session: a success is the result, a
    // failure is raised.
    HRESULT Outcome(HRESULT code, LONG* result);
    // A query's code: on success the text moves to `value`.
    HRESULT Answer(HRESULT code, BSTR text, BSTR* value);

    // Declared before the window, destroyed after it: the window thread hands events to them
    // until the window has stopped.
    EventQueue events_;
    SessionConnectionPoint connectionPoint_{this};
    EventDelivery delivery_{this};
    EventWindow window_{this};
    ComPtr<IKovaExtensions> inner_;  // set in FinalConstruct, released in FinalRelease
    HRESULT innerResult_ = E_FAIL;   // why inner_ is null
};
