// The type information of one dual interface, loaded on first use from the type library that
// the module's own file carries (as registration loads it), and cached for the life of the
// process. IDispatch of an object is driven by it: names and calls go through the platform's
// own ITypeInfo, never a table of our own. The registry is not asked where the library is: a
// per-user registration (which HKEY_CLASSES_ROOT puts first) could name a library of someone
// else's that steers Invoke into other slots of the interface.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

class TypeInfoHolder {
public:
    TypeInfoHolder(const GUID& libid, WORD major, WORD minor, LCID libraryLocale, const IID& iid)
        : libid_(libid), major_(major), minor_(minor), libraryLocale_(libraryLocale), iid_(iid) {}
    TypeInfoHolder(const TypeInfoHolder&) = delete;
    TypeInfoHolder& operator=(const TypeInfoHolder&) = delete;

    // The dispatch-side type information (what IDispatch::GetTypeInfo hands out), AddRef'd.
    HRESULT GetTypeInfo(ITypeInfo** typeInfo);
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids);
    HRESULT Invoke(IDispatch* self, DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError);

    // Drops the cached type information (at module unload).
    void Clear();

    // Tests that build the classes into their own program (which carries no type library) name
    // the built DLL instead; the cached information is dropped.
    void UseFileForTesting(const std::wstring& file);

private:
    // Loads both sides of the interface once; a failed load is not cached.
    HRESULT Load();

    const GUID& libid_;
    WORD major_;
    WORD minor_;
    LCID libraryLocale_;
    const IID& iid_;
    std::wstring fileForTesting_;
    ITypeInfo* volatile dispatchInfo_ = nullptr;   // TKIND_DISPATCH side
    ITypeInfo* volatile interfaceInfo_ = nullptr;  // vtable side, which Invoke calls through
};
