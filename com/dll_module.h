// The module of an in-process server: its class entries with their cached class objects, and
// what its five exports do (class objects, unloading, registration machine-wide or per user).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <string>

#include "base/critical_section.h"
#include "com/class_factory.h"

class Registrar;
struct ClassesRoot;

// One creatable class: its id, its creator, the resource id of its registry script, and the
// class object, created on first use and kept until the module goes.
struct ComClassEntry {
    const CLSID* clsid;
    CreateInstanceFunction create;
    UINT registryScript;
    IClassFactory* classObject;
};

class ComDllModule {
public:
    // The module registers the type library that the DLL carries as resource TYPELIB 1 (its id
    // is `libid`) and, before the classes, the AppID script `appIdScript` with the replacement
    // APPID = `appId` in registry form.
    ComDllModule(ComClassEntry* entries, size_t entryCount, const GUID& libid, UINT appIdScript, const GUID& appId);
    ComDllModule(const ComDllModule&) = delete;
    ComDllModule& operator=(const ComDllModule&) = delete;

    // False when the module's lock could not be initialised: the DLL must not load then.
    bool IsUsable() const { return lock_.IsInitialized(); }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** result);
    HRESULT CanUnloadNow() const;
    HRESULT RegisterServer();
    HRESULT UnregisterServer();
    HRESULT Install(BOOL install, const wchar_t* commandLine);

    bool IsPerUserRegistration() const { return perUser_.load(); }
    // Drops the cached class objects (at unload).
    void Term();

private:
    HRESULT MakeRegistrar(bool withAppId, Registrar* registrar) const;
    HRESULT RegisterTypeLibrary() const;
    HRESULT UnregisterTypeLibrary() const;
    // HKEY_CLASSES_ROOT, or HKEY_CURRENT_USER\Software\Classes for a per-user registration.
    ClassesRoot Classes() const;

    ComClassEntry* entries_;
    size_t entryCount_;
    const GUID& libid_;
    UINT appIdScript_;
    const GUID& appId_;
    CriticalSection lock_;  // guards the creation of the class objects
    std::atomic<bool> perUser_{false};
};

// The full path of `module`'s file.
HRESULT GetModulePath(HMODULE module, std::wstring* path);
// A GUID in registry form: upper-case hexadecimal in braces.
std::wstring GuidToRegistryString(const GUID& guid);
