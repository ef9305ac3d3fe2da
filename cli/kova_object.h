// The component's object, created as a client creates it: by ProgID through COM, or from a DLL
// given with --dll through that DLL's own DllGetClassObject (no registration needed).
#pragma once

#include <windows.h>

#include <string>

#include "QuimbelKovaLib.h"
#include "base/unique_resource.h"
#include "com/com_ptr.h"

class KovaObject {
public:
    static constexpr const wchar_t* kProgId = L"QuimbelKovaExtensions.KovaExtensions";

    KovaObject() = default;
    KovaObject(const KovaObject&) = delete;
    KovaObject& operator=(const KovaObject&) = delete;

    // Creates the object; an empty `dllPath` means by ProgID. On failure `cause` holds one
    // sentence saying what was tried.
    HRESULT Create(const std::wstring& dllPath, std::wstring& cause);

    IKovaExtensions* operator->() const { return object_.Get(); }
    IKovaExtensions* Get() const { return object_.Get(); }
    // The DLL that serves the object, as registered or as given.
    const std::wstring& ComponentPath() const { return componentPath_; }
    // Right after a call of the object failed: the component's description of the failure (its
    // error information), when the object vouches for it; else empty. Takes the thread's error
    // information.
    std::wstring TakeErrorDescription() const;

private:
    HRESULT CreateFromDll(const std::wstring& dllPath, std::wstring& cause);
    HRESULT CreateByProgId(std::wstring& cause);

    // The module goes after the object: members are destroyed in reverse order.
    UniqueHmodule module_;
    ComPtr<IKovaExtensions> object_;
    std::wstring componentPath_;
};

// The file version of a module ("1.0.0.9"), or empty when it carries none.
std::wstring FileVersionOf(const std::wstring& path);
