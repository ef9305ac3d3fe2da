// The creators of a COM class T derived from ComObjectRootMT and its interfaces. T supplies
//   HRESULT InternalQueryInterface(REFIID iid, void** object);
// which answers IID_IUnknown with its primary interface and does not AddRef.
// ComObject<T> is a plain instance; ComAggObject<T> is one created inside an aggregate, whose
// ComContainedObject<T> delegates IUnknown to the outer object.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "com/module.h"

namespace com_detail {

template <class T>
HRESULT QueryAndAddRef(T& object, REFIID iid, void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    HRESULT hr = object.InternalQueryInterface(iid, result);
    if (SUCCEEDED(hr)) static_cast<IUnknown*>(*result)->AddRef();
    return hr;
}

// A live object's hold on the module. As a base placed before T (or a member placed before the
// contained object) it is released only after the object's members are gone, so DllCanUnloadNow
// cannot say yes while a destructor still runs in the module's code.
class ModuleLockToken {
public:
    ModuleLockToken() { TheComModule().Lock(); }
    ~ModuleLockToken() { TheComModule().Unlock(); }
    ModuleLockToken(const ModuleLockToken&) = delete;
    ModuleLockToken& operator=(const ModuleLockToken&) = delete;
};

}  // namespace com_detail

template <class T>
class ComObject final : private com_detail::ModuleLockToken, public T {
public:
    ComObject() = default;
    ~ComObject() {
        this->MarkDestroying();
        this->FinalRelease();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
        return com_detail::QueryAndAddRef(*this, iid, result);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return this->InternalAddRef(); }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG count = this->InternalRelease();
        if (count == 0) delete this;
        return count;
    }

    // Creates an instance with a reference count of 0 and runs FinalConstruct.
    static HRESULT CreateInstance(ComObject<T>** created) {
        if (!created) return E_POINTER;
        *created = nullptr;
        auto* object = new (std::nothrow) ComObject<T>();
        if (!object) return E_OUTOFMEMORY;
        object->InternalAddRef();
        HRESULT hr = object->FinalConstruct();
        object->InternalRelease();
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        *created = object;
        return S_OK;
    }
};

template <class T>
class ComContainedObject final : public T {
public:
    explicit ComContainedObject(IUnknown* outer) : outer_(outer) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** result) override { return outer_->QueryInterface(iid, result); }
    STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }

    IUnknown* Outer() const { return outer_; }

private:
    IUnknown* outer_;
};

// The inner, non-delegating unknown of an aggregated T.
template <class T>
class ComAggObject final : public IUnknown {
public:
    explicit ComAggObject(IUnknown* outer) : contained_(outer) {}
    ~ComAggObject() {
        contained_.MarkDestroying();
        contained_.FinalRelease();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        if (iid == IID_IUnknown) {
            *result = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return com_detail::QueryAndAddRef(contained_, iid, result);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refCount_)); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG count = ::InterlockedDecrement(&refCount_);
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }

    T& Contained() { return contained_; }

    static HRESULT CreateInstance(IUnknown* outer, ComAggObject<T>** created) {
        if (!created) return E_POINTER;
        *created = nullptr;
        if (!outer) return E_INVALIDARG;
        auto* object = new (std::nothrow) ComAggObject<T>(outer);
        if (!object) return E_OUTOFMEMORY;
        object->contained_.SetOuterUnknown(outer);
        object->AddRef();
        HRESULT hr = object->contained_.FinalConstruct();
        object->refCount_ = 0;  // FinalConstruct's guard reference; the caller takes the first one
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        *created = object;
        return S_OK;
    }

private:
    volatile LONG refCount_ = 0;
    com_detail::ModuleLockToken moduleLock_;  // declared first: released after contained_
    ComContainedObject<T> contained_;
};
