#include "script/session_connection_point.h"

#include <oleauto.h>
#include <olectl.h>

#include <new>
#include <utility>

#include "QuimbelKovaScriptLib.h"
#include "base/srw_lock.h"
#include "base/trace_log.h"
#include "script/connection_enumerators.h"

namespace {

ComPtr<IDispatch> Held(IDispatch* sink) {
    ComPtr<IDispatch> held;
    sink->AddRef();
    *held.Receive() = sink;
    return held;
}

}  // namespace

SessionConnectionPoint::SessionConnectionPoint(IConnectionPointContainer* container) : container_(container) {}

STDMETHODIMP SessionConnectionPoint::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) SessionConnectionPoint::AddRef() { return container_->AddRef(); }

STDMETHODIMP_(ULONG) SessionConnectionPoint::Release() { return container_->Release(); }

STDMETHODIMP SessionConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = DIID_IScriptSessionEvents;
    return S_OK;
}

STDMETHODIMP SessionConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container) return E_POINTER;
    container_->AddRef();
    *container = container_;
    return S_OK;
}

STDMETHODIMP SessionConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ComPtr<IDispatch> events;
    if (FAILED(sink->QueryInterface(DIID_IScriptSessionEvents, events.ReceiveVoid())) || !events) {
        return CONNECT_E_CANNOTCONNECT;
    }
    ExclusiveLock lock(lock_);
    try {
        connections_.push_back(Connection{nextCookie_, std::move(events)});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;  // `events` is released after the lock: it is still ours
    }
    *cookie = nextCookie_++;
    return S_OK;
}

STDMETHODIMP SessionConnectionPoint::Unadvise(DWORD cookie) {
    ComPtr<IDispatch> gone;  // released after the lock
    {
        ExclusiveLock lock(lock_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->cookie != cookie) continue;
            gone = std::move(it->sink);
            connections_.erase(it);
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP SessionConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (!connections) return E_POINTER;
    *connections = nullptr;
    std::vector<CONNECTDATA> listed;
    {
        SharedLock lock(lock_);
        try {
            for (const Connection& connection : connections_) listed.push_back({connection.sink.Get(), connection.cookie});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Made under the lock: the enumerator holds each sink before an Unadvise can let it go.
        return CreateConnectionsEnumerator(listed, connections);
    }
}

bool SessionConnectionPoint::HasSinks() const {
    SharedLock lock(lock_);
    return !connections_.empty();
}

void SessionConnectionPoint::Raise(DISPID dispid, IDispatch* argument) {
    std::vector<ComPtr<IDispatch>> sinks;
    {
        SharedLock lock(lock_);
        try {
            sinks.reserve(connections_.size());
            for (const Connection& connection : connections_) sinks.push_back(Held(connection.sink.Get()));
        } catch (const std::bad_alloc&) {
            return;  // the event reaches no sink
        }
    }
    for (const ComPtr<IDispatch>& sink : sinks) {
        VARIANT value;
        ::VariantInit(&value);
        value.vt = VT_DISPATCH;
        value.pdispVal = argument;  // lent for the call
        DISPPARAMS params{&value, nullptr, 1, 0};
        const HRESULT hr = sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                                        nullptr, nullptr);
        if (FAILED(hr)) {
            KOVA_TRACE_DEBUG(kNoTraceSession, L"Script session: a sink failed event %ld with 0x%08lX; the others still get it",
                             static_cast<long>(dispid), static_cast<unsigned long>(hr));
        }
    }
}

void SessionConnectionPoint::Clear() {
    std::vector<Connection> gone;
    {
        ExclusiveLock lock(lock_);
        gone.swap(connections_);
    }
}
