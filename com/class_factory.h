// The class object of a creatable class, and the creator that it calls.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "com/com_object.h"
#include "com/module.h"

// Creates one instance and hands out `iid` of it, as IClassFactory::CreateInstance does.
using CreateInstanceFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** result);

namespace com_detail {

// The creators hand out a count of 0: one reference is held across the query, so that a
// refused interface destroys the object.
template <class Created>
HRESULT QueryNewObject(Created* object, REFIID iid, void** result) {
    object->AddRef();
    HRESULT hr = object->QueryInterface(iid, result);
    object->Release();
    return hr;
}

}  // namespace com_detail

// The creator of T: a plain ComObject<T>, or a ComAggObject<T> inside the aggregate of `outer`,
// which may ask only for the inner object's IUnknown.
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID iid, void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (outer) {
        ComAggObject<T>* object = nullptr;
        HRESULT hr = ComAggObject<T>::CreateInstance(outer, &object);
        return FAILED(hr) ? hr : com_detail::QueryNewObject(object, iid, result);
    }
    ComObject<T>* object = nullptr;
    HRESULT hr = ComObject<T>::CreateInstance(&object);
    return FAILED(hr) ? hr : com_detail::QueryNewObject(object, iid, result);
}

// A class object that creates through one creator, made to be cached by the module: the first
// reference is the module's own and does not keep the DLL loaded; every further one (a
// client's) does, as LockServer does.
class ComClassFactory final : public IClassFactory {
public:
    explicit ComClassFactory(CreateInstanceFunction create) : create_(create) {}
    ComClassFactory(const ComClassFactory&) = delete;
    ComClassFactory& operator=(const ComClassFactory&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *result = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        LONG count = ::InterlockedIncrement(&refCount_);
        if (count == 2) TheComModule().Lock();
        return static_cast<ULONG>(count);
    }
    STDMETHODIMP_(ULONG) Release() override {
        LONG count = ::InterlockedDecrement(&refCount_);
        if (count == 1) {
            TheComModule().Unlock();
        } else if (count == 0) {
            delete this;
        }
        return static_cast<ULONG>(count);
    }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** result) override {
        return create_(outer, iid, result);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) {
            TheComModule().Lock();
        } else {
            TheComModule().Unlock();
        }
        return S_OK;
    }

private:
    ~ComClassFactory() = default;

    CreateInstanceFunction create_;
    volatile LONG refCount_ = 1;  // the module's reference
};
