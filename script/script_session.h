// CScriptSession: a whole Kova session for callers without a window or a message loop. It
// creates one KovaExtensions object through COM, as any client does, hands it a window of its
// own (script/event_window.h) and turns every posted message into an event in a queue that the
// caller reads with WaitForEvent. Every value is a return value; a failing call raises a COM
// error whose number is the component's ReturnCode.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "QuimbelKovaLib.h"
#include "QuimbelKovaScriptLib.h"
#include "com/com_ptr.h"
#include "com/dispatch_impl.h"
#include "com/object_root.h"
#include "com/type_info_holder.h"
#include "script/event_queue.h"
#include "script/event_window.h"

// The type information of IScriptSession from the registered QuimbelKovaScriptLib 1.0.
TypeInfoHolder& ScriptSessionTypeInfo();

class CScriptSession : public ComObjectRootMT,
                       public DispatchImpl<IScriptSession, &ScriptSessionTypeInfo>,
                       public ISupportErrorInfo {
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

    // The window handed to the component (for tests).
    HWND EventWindowHandle() const { return window_.Handle(); }

private:
    // The inner object, or null after raising the reason why there is none.
    IKovaExtensions* Inner();
    // A code of a method that starts work or ends the session: a success is the result, a
    // failure is raised.
    HRESULT Outcome(HRESULT code, LONG* result);
    // A query's code: on success the text moves to `value`.
    HRESULT Answer(HRESULT code, BSTR text, BSTR* value);

    // Declared first, destroyed last: the window thread fills it until the window has stopped.
    EventQueue events_;
    EventWindow window_{&events_};
    ComPtr<IKovaExtensions> inner_;  // set in FinalConstruct, released in FinalRelease
    HRESULT innerResult_ = E_FAIL;   // why inner_ is null
};
