#include "tests/support/registry_sandbox.h"

#include <atomic>

#include "base/registry_key.h"

namespace {

UniqueHkey CreateKey(HKEY parent, const std::wstring& name) {
    UniqueHkey key;
    CreateRegistryKey(parent, name.c_str(), KEY_ALL_ACCESS, key);
    return key;
}

}  // namespace

RegistrySandbox::RegistrySandbox() {
    static std::atomic<int> counter{0};
    path_ = L"Software\\KovaTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
            std::to_wstring(++counter) + L"_" + std::to_wstring(::GetTickCount());
    base_ = CreateKey(HKEY_CURRENT_USER, path_);
    machine_ = CreateKey(base_.Get(), L"HKLM");
    classes_ = CreateKey(base_.Get(), L"HKCR");
    user_ = CreateKey(base_.Get(), L"HKCU");
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_.Get());
    ::RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_.Get());
}

void RegistrySandbox::RedirectCurrentUser() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, user_.Get());
    userRedirected_ = true;
}

RegistrySandbox::~RegistrySandbox() {
    if (userRedirected_) ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    for (UniqueHkey* key : {&machine_, &classes_, &user_, &base_}) key->Reset();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
}

void SetRegistryString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    UniqueHkey handle = CreateKey(root, key);
    ::RegSetValueExW(handle.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void SetRegistryDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
    UniqueHkey handle = CreateKey(root, key);
    ::RegSetValueExW(handle.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}
