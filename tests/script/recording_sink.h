// A sink of IScriptSessionEvents as script engines give one: a plain IDispatch that answers
// the events' interface and takes each call by its DISPID. It records every event with the
// thread and apartment it came on, and may run a handler of the test's inside the call.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oaidl.h>
#include <ocidl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/message_window.h"

// What an event object (IScriptEvent) says, as the tests compare it.
struct EventFields {
    std::wstring name;
    std::wstring reason;
    std::wstring adapterId;
    LONG count = 0;
};
// The fields of `event`; false (the fields empty) for an object that is no IScriptEvent.
bool ReadEventFields(IDispatch* event, EventFields* fields);

struct SinkCall : EventFields {
    DISPID dispid = 0;
    DWORD thread = 0;
    APTTYPE apartment = APTTYPE_CURRENT;
};

class RecordingSink : public IDispatch {
public:
    // Runs inside each call, after it is recorded; its result is the call's.
    using Handler = std::function<HRESULT(const SinkCall& call)>;
    explicit RecordingSink(Handler handler = nullptr) : handler_(std::move(handler)) {}
    virtual ~RecordingSink() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override { return --references_; }  // owned by the test
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override;

    // The references that others hold (the test's own object has none).
    ULONG References() const { return references_; }
    std::vector<SinkCall> Calls() const;
    std::vector<std::wstring> Names() const;
    size_t CallCount() const;

private:
    Handler handler_;
    std::atomic<ULONG> references_{0};
    mutable std::mutex lock_;
    std::vector<SinkCall> calls_;
};

// Advises `sink` on the session's connection point; the cookie, or 0 on failure (with `result`).
DWORD AdviseSink(IUnknown* session, IUnknown* sink, HRESULT* result = nullptr);
HRESULT UnadviseSink(IUnknown* session, DWORD cookie);

// Pumps this thread's messages until `done` holds or `timeoutMs` passed; returns done().
inline bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs = 15000) {
    return PumpThreadMessagesUntil(done, timeoutMs);
}
