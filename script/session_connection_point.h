// The one connection point of a script session: the sinks of IScriptSessionEvents that clients
// advise, and the calls of their methods. It is part of the session: its QueryInterface is its
// own, its references are the session's, so a client that holds it keeps the session.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <vector>

#include "com/com_ptr.h"

class SessionConnectionPoint : public IConnectionPoint {
public:
    explicit SessionConnectionPoint(IConnectionPointContainer* container);
    ~SessionConnectionPoint() { Clear(); }
    SessionConnectionPoint(const SessionConnectionPoint&) = delete;
    SessionConnectionPoint& operator=(const SessionConnectionPoint&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IConnectionPoint
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
    // The sink must answer IScriptSessionEvents (CONNECT_E_CANNOTCONNECT otherwise).
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

    bool HasSinks() const;
    // Calls the method `dispid` of each sink advised now, in the order of advising, with
    // `argument` as its one argument. No lock is held during the calls, so a sink may call the
    // session, advise and unadvise; one that fails or has gone does not stop the others.
    void Raise(DISPID dispid, IDispatch* argument);
    // Lets every sink go.
    void Clear();

private:
    struct Connection {
        DWORD cookie;
        ComPtr<IDispatch> sink;
    };

    IConnectionPointContainer* container_;
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    std::vector<Connection> connections_;
    DWORD nextCookie_ = 1;
};
