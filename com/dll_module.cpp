#include "com/dll_module.h"

#include <oleauto.h>

#include <new>

#include "base/failure_cause.h"
#include "base/file_paths.h"
#include "base/unique_bstr.h"
#include "com/com_ptr.h"
#include "com/module.h"
#include "com/registrar.h"
#include "com/shared_registration.h"

namespace {

// Registration runs with the thread's locale set to the system default, and gives the
// caller's locale back on every path.
class SystemLocaleScope {
public:
    SystemLocaleScope() : saved_(::GetThreadLocale()) { ::SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocaleScope() { ::SetThreadLocale(saved_); }
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    LCID saved_;
};

// "user", the whole text, ignoring the case of A to Z.
bool IsUserCommandLine(const wchar_t* text) {
    static const wchar_t kUser[] = L"user";
    size_t i = 0;
    for (; kUser[i]; ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != kUser[i]) return false;
    }
    return text[i] == L'\0';
}

// The per-user forms are not declared by every SDK and are missing from older systems: they
// are looked up at run time.
using RegisterForUserFunction = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
using UnregisterForUserFunction = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

template <class Function>
Function OleAutomationFunction(const char* name) {
    HMODULE oleaut = ::GetModuleHandleW(L"oleaut32.dll");
    FARPROC proc = oleaut ? ::GetProcAddress(oleaut, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(proc));
}

HRESULT LoadOwnTypeLibrary(std::wstring* path, ComPtr<ITypeLib>* library) {
    HRESULT hr = GetModulePath(TheComModule().Instance(), path);
    if (FAILED(hr)) return hr;
    return ::LoadTypeLibEx(path->c_str(), REGKIND_NONE, library->Receive());
}

}  // namespace

HRESULT GetModulePath(HMODULE module, std::wstring* path) {
    try {
        std::wstring found = ModuleFilePath(module);
        if (found.empty()) return HRESULT_FROM_WIN32(::GetLastError());
        *path = std::move(found);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

std::wstring GuidToRegistryString(const GUID& guid) {
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

ComDllModule::ComDllModule(ComClassEntry* entries, size_t entryCount, const GUID& libid, UINT appIdScript,
                           const GUID& appId)
    : entries_(entries), entryCount_(entryCount), libid_(libid), appIdScript_(appIdScript), appId_(appId) {}

HRESULT ComDllModule::GetClassObject(REFCLSID clsid, REFIID iid, void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    for (size_t i = 0; i < entryCount_; ++i) {
        ComClassEntry& entry = entries_[i];
        if (!::IsEqualCLSID(clsid, *entry.clsid)) continue;
        ComPtr<IClassFactory> classObject;
        {
            // Concurrent first calls share one class object.
            AutoLock lock(lock_);
            if (!entry.classObject) entry.classObject = new (std::nothrow) ComClassFactory(entry.create);
            if (entry.classObject) {
                entry.classObject->AddRef();
                *classObject.Receive() = entry.classObject;
            }
        }
        if (!classObject) return E_OUTOFMEMORY;
        return classObject->QueryInterface(iid, result);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComDllModule::CanUnloadNow() const { return TheComModule().GetLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT ComDllModule::MakeRegistrar(bool withAppId, Registrar* registrar) const {
    std::wstring path;
    HRESULT hr = GetModulePath(TheComModule().Instance(), &path);
    if (FAILED(hr)) return hr;
    try {
        registrar->SetPerUser(IsPerUserRegistration());
        registrar->AddReplacement(L"MODULE", path);
        if (withAppId) registrar->AddReplacement(L"APPID", GuidToRegistryString(appId_));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ComDllModule::RegisterServer() {
    SystemLocaleScope locale;
    HMODULE module = TheComModule().Instance();
    Registrar appIdRegistrar;
    HRESULT hr = MakeRegistrar(true, &appIdRegistrar);
    if (SUCCEEDED(hr)) hr = appIdRegistrar.RegisterResource(module, appIdScript_);
    if (FAILED(hr)) {
        NoteFailureCause(L"the AppID's registry script (resource %u) failed with 0x%08lX", appIdScript_,
                         static_cast<unsigned long>(hr));
        return hr;
    }

    Registrar classRegistrar;
    hr = MakeRegistrar(false, &classRegistrar);
    for (size_t i = 0; SUCCEEDED(hr) && i < entryCount_; ++i) {
        hr = classRegistrar.RegisterResource(module, entries_[i].registryScript);
        if (FAILED(hr)) {
            NoteFailureCause(L"the class's registry script (resource %u) failed with 0x%08lX",
                             entries_[i].registryScript, static_cast<unsigned long>(hr));
        }
    }
    if (FAILED(hr)) return hr;
    hr = RegisterTypeLibrary();
    if (FAILED(hr)) NoteFailureCause(L"registering the type library failed with 0x%08lX", static_cast<unsigned long>(hr));
    return hr;
}

HRESULT ComDllModule::UnregisterServer() {
    SystemLocaleScope locale;
    HMODULE module = TheComModule().Instance();
    std::wstring path;
    HRESULT hr = GetModulePath(module, &path);
    if (FAILED(hr)) return hr;
    Registrar classRegistrar;
    hr = MakeRegistrar(false, &classRegistrar);
    // Only what this file registered goes. A class that another copy of the server registered
    // in this build's view stays whole, with its ProgIDs; while the other bitness's build still
    // registers a class, only this build's class key goes: the ProgID and AppID keys are shared
    // by both registry views.
    bool sharedKeysInUse = false;
    for (size_t i = 0; SUCCEEDED(hr) && i < entryCount_; ++i) {
        if (AnotherCopyRegistersClass(Classes(), *entries_[i].clsid, path)) {
            sharedKeysInUse = true;
        } else if (OtherBuildRegistersClass(Classes(), *entries_[i].clsid, path)) {
            sharedKeysInUse = true;
            hr = classRegistrar.Unregister(OwnClassKeyScript(*entries_[i].clsid));
        } else {
            hr = classRegistrar.UnregisterResource(module, entries_[i].registryScript);
        }
    }
    if (FAILED(hr)) return hr;
    hr = UnregisterTypeLibrary();
    if (FAILED(hr) || sharedKeysInUse) return hr;

    Registrar appIdRegistrar;
    hr = MakeRegistrar(true, &appIdRegistrar);
    return FAILED(hr) ? hr : appIdRegistrar.UnregisterResource(module, appIdScript_);
}

HRESULT ComDllModule::Install(BOOL install, const wchar_t* commandLine) {
    if (commandLine && IsUserCommandLine(commandLine)) perUser_ = true;  // for the rest of the process
    if (!install) return UnregisterServer();
    HRESULT hr = RegisterServer();
    if (FAILED(hr)) {
        // Take back what was written; the registration's failure (and its cause) is the answer.
        std::wstring cause = TakeFailureCause();
        UnregisterServer();
        ClearFailureCause();
        if (!cause.empty()) NoteFailureCause(L"%ls", cause.c_str());
    }
    return hr;
}

HRESULT ComDllModule::RegisterTypeLibrary() const {
    std::wstring path;
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadOwnTypeLibrary(&path, &library);
    if (FAILED(hr)) return hr;
    if (IsPerUserRegistration()) {
        if (auto forUser = OleAutomationFunction<RegisterForUserFunction>("RegisterTypeLibForUser")) {
            return forUser(library.Get(), &path[0], nullptr);
        }
    }
    return ::RegisterTypeLib(library.Get(), &path[0], nullptr);
}

HRESULT ComDllModule::UnregisterTypeLibrary() const {
    std::wstring path;
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadOwnTypeLibrary(&path, &library);
    if (FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    TLIBATTR version = *attributes;
    library->ReleaseTLibAttr(attributes);

    // Another copy's registration of the library stays as it is.
    if (AnotherCopyRegistersTypeLibrary(Classes(), version, path)) return S_OK;
    // The version key is shared with the other bitness's platform key: while that one is
    // there, only this build's platform key goes.
    if (OtherPlatformRegistersTypeLibrary(Classes(), version)) return RemoveOwnTypeLibraryPlatform(Classes(), version);

    // A library that is not registered is already removed. The platform reports a failure for
    // it, which would end an unregistration before the AppID script ran, and so leave the
    // AppID behind after a registration that failed before it reached the type library.
    UniqueBstr registeredPath;
    if (FAILED(::QueryPathOfRegTypeLib(libid_, version.wMajorVerNum, version.wMinorVerNum, version.lcid,
                                       registeredPath.Receive()))) {
        return S_OK;
    }
    // Asked the platform's way too, which also finds a per-user registration that Wine's
    // RegisterTypeLibForUser wrote machine-wide: another copy's library stays.
    if (!SameFile(registeredPath.Text(), path)) return S_OK;

    if (IsPerUserRegistration()) {
        if (auto forUser = OleAutomationFunction<UnregisterForUserFunction>("UnRegisterTypeLibForUser")) {
            return forUser(libid_, version.wMajorVerNum, version.wMinorVerNum, version.lcid, version.syskind);
        }
    }
    return ::UnRegisterTypeLib(libid_, version.wMajorVerNum, version.wMinorVerNum, version.lcid, version.syskind);
}

ClassesRoot ComDllModule::Classes() const {
    if (IsPerUserRegistration()) return ClassesRoot{HKEY_CURRENT_USER, L"Software\\Classes\\"};
    return ClassesRoot{HKEY_CLASSES_ROOT, L""};
}

void ComDllModule::Term() {
    if (!IsUsable()) return;
    for (size_t i = 0; i < entryCount_; ++i) {
        IClassFactory* classObject = nullptr;
        {
            AutoLock lock(lock_);
            classObject = entries_[i].classObject;
            entries_[i].classObject = nullptr;
        }
        if (classObject) classObject->Release();
    }
}
