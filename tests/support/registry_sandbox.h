// Redirects HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT and (on request) HKEY_CURRENT_USER of the
// test process to fresh keys of its own under HKCU\Software\KovaTests, so that parallel test
// programs never see each other's entries. The keys are deleted again at the end.
#pragma once

#include <windows.h>

#include <string>

#include "base/unique_resource.h"

class RegistrySandbox {
public:
    RegistrySandbox();
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    // The real key under which the redirected roots live ("Software\KovaTests\<unique>").
    const std::wstring& RealPath() const { return path_; }
    HKEY MachineRoot() const { return machine_.Get(); }
    HKEY ClassesRoot() const { return classes_.Get(); }
    HKEY UserRoot() const { return user_.Get(); }

    // Also redirects HKEY_CURRENT_USER (after the sandbox's own keys were made).
    void RedirectCurrentUser();

private:
    std::wstring path_;
    UniqueHkey base_;
    UniqueHkey machine_;
    UniqueHkey classes_;
    UniqueHkey user_;
    bool userRedirected_ = false;
};

// Writes a value; REG_SZ for strings, REG_DWORD for numbers.
void SetRegistryString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value);
void SetRegistryDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value);
