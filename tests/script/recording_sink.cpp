#include "tests/script/recording_sink.h"

#include <oleauto.h>

#include "QuimbelKovaScriptLib.h"
#include "base/unique_bstr.h"
#include "com/com_ptr.h"

bool ReadEventFields(IDispatch* dispatch, EventFields* fields) {
    ComPtr<IScriptEvent> event;
    if (!dispatch || FAILED(dispatch->QueryInterface(IID_IScriptEvent, event.ReceiveVoid()))) return false;
    UniqueBstr name, reason, adapterId;
    event->get_Name(name.Receive());
    event->get_Reason(reason.Receive());
    event->get_AdapterId(adapterId.Receive());
    event->get_Count(&fields->count);
    fields->name = name.Text();
    fields->reason = reason.Text();
    fields->adapterId = adapterId.Text();
    return true;
}

STDMETHODIMP RecordingSink::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_IScriptSessionEvents) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP RecordingSink::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP RecordingSink::Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) {
    SinkCall call;
    call.dispid = dispid;
    call.thread = ::GetCurrentThreadId();
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    ::CoGetApartmentType(&call.apartment, &qualifier);
    if (params && params->cArgs == 1 && params->rgvarg[0].vt == VT_DISPATCH) {
        ReadEventFields(params->rgvarg[0].pdispVal, &call);
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        calls_.push_back(call);
    }
    return handler_ ? handler_(call) : S_OK;
}

std::vector<SinkCall> RecordingSink::Calls() const {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
}

std::vector<std::wstring> RecordingSink::Names() const {
    std::vector<std::wstring> names;
    for (const SinkCall& call : Calls()) names.push_back(call.name);
    return names;
}

size_t RecordingSink::CallCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_.size();
}

DWORD AdviseSink(IUnknown* session, IUnknown* sink, HRESULT* result) {
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    HRESULT hr = session->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid());
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(DIID_IScriptSessionEvents, point.Receive());
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = point->Advise(sink, &cookie);
    if (result) *result = hr;
    return SUCCEEDED(hr) ? cookie : 0;
}

HRESULT UnadviseSink(IUnknown* session, DWORD cookie) {
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    HRESULT hr = session->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid());
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(DIID_IScriptSessionEvents, point.Receive());
    return SUCCEEDED(hr) ? point->Unadvise(cookie) : hr;
}

