#include "tests/support/registry_sandbox.h"

#include <atomic>

namespace {

HKEY CreateKey(HKEY parent, const std::wstring& name) {
    HKEY key = nullptr;
    ::RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

}  // namespace

RegistrySandbox::RegistrySandbox() {
    static std::atomic<int> counter{0};
    path_ = L"Software\\KovaTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
            std::to_wstring(++counter) + L"_" + std::to_wstring(::GetTickCount());
    base_ = CreateKey(HKEY_CURRENT_USER, path_);
    machine_ = CreateKey(base_, L"HKLM");
    classes_ = CreateKey(base_, L"HKCR");
    user_ = CreateKey(base_, L"HKCU");
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_);
    ::RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_);
}

void RegistrySandbox::RedirectCurrentUser() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, user_);
    userRedirected_ = true;
}

RegistrySandbox::~RegistrySandbox() {
    if (userRedirected_) ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    for (HKEY key : {machine_, classes_, user_}) {
        if (key) ::RegCloseKey(key);
    }
    if (base_) ::RegCloseKey(base_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
}

void SetRegistryString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle = CreateKey(root, key);
    ::RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
}

void SetRegistryDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
    HKEY handle = CreateKey(root, key);
    ::RegSetValueExW(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    ::RegCloseKey(handle);
}
