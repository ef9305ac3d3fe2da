// CScriptEvent: one event of a script session as a read-only automation object.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "QuimbelKovaScriptLib.h"
#include "com/dispatch_impl.h"
#include "com/object_root.h"
#include "com/type_info_holder.h"
#include "script/event_queue.h"

// The type information of IScriptEvent from the registered QuimbelKovaScriptLib 1.0.
TypeInfoHolder& ScriptEventTypeInfo();

// The event's name for a WM_KOVA_* message ("Initialized"...) and "ApplicationEnded" for 0,
// null for another number.
const wchar_t* EventNameOfMessage(UINT message);
// The DISPID of the event's method in IScriptSessionEvents: 1 for WM_KOVA_INITIALIZED onwards,
// in the messages' order, and 10 for the application's end.
constexpr DISPID kApplicationEndedDispId = 10;
DISPID EventDispId(UINT message);

class CScriptEvent : public ComObjectRootMT, public DispatchImpl<IScriptEvent, &ScriptEventTypeInfo> {
public:
    HRESULT InternalQueryInterface(REFIID iid, void** object);

    // A new event object holding `event`, with one reference for the caller.
    static HRESULT Create(SessionEvent event, IDispatch** created);

    // IScriptEvent
    STDMETHODIMP get_Name(BSTR* name) override;
    STDMETHODIMP get_Message(LONG* message) override;
    STDMETHODIMP get_Reason(BSTR* reason) override;
    STDMETHODIMP get_ReasonCode(LONG* reasonCode) override;
    STDMETHODIMP get_AdapterId(BSTR* adapterId) override;
    STDMETHODIMP get_Count(LONG* count) override;

private:
    SessionEvent event_;  // set once, before the object is handed out
};
