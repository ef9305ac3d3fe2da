// IDispatch for a dual interface `Interface`, driven by its type information. The derived
// class names the holder that describes the interface.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "com/type_info_holder.h"

template <class Interface, TypeInfoHolder& (*Holder)()>
class DispatchImpl : public Interface {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) override {
        if (!typeInfo) return E_POINTER;
        *typeInfo = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return Holder().GetTypeInfo(typeInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return Holder().GetIDsOfNames(names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override {
        return Holder().Invoke(static_cast<Interface*>(this), member, flags, params, result, exception,
                               argumentError);
    }
};
