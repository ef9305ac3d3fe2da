// Owner of one open registry key: closed exactly once, when the owner goes.
#pragma once

#include <windows.h>

class ScopedRegistryKey {
public:
    ScopedRegistryKey() = default;
    ~ScopedRegistryKey() { Close(); }

    ScopedRegistryKey(const ScopedRegistryKey&) = delete;
    ScopedRegistryKey& operator=(const ScopedRegistryKey&) = delete;
    ScopedRegistryKey(ScopedRegistryKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    ScopedRegistryKey& operator=(ScopedRegistryKey&& other) noexcept {
        if (this != &other) {
            Close();
            key_ = other.key_;
            other.key_ = nullptr;
        }
        return *this;
    }

    // Opens `subKey` of `parent`; the previous key, if any, is closed first. Returns the
    // RegOpenKeyExW result.
    LONG Open(HKEY parent, const wchar_t* subKey, REGSAM access) {
        Close();
        HKEY key = nullptr;
        LONG result = ::RegOpenKeyExW(parent, subKey, 0, access, &key);
        if (result == ERROR_SUCCESS) key_ = key;
        return result;
    }

    // Creates or opens `subKey` of `parent`; the previous key, if any, is closed first. Returns the
    // RegCreateKeyExW result.
    LONG Create(HKEY parent, const wchar_t* subKey, REGSAM access) {
        Close();
        HKEY key = nullptr;
        LONG result = ::RegCreateKeyExW(parent, subKey, 0, nullptr, 0, access, nullptr, &key, nullptr);
        if (result == ERROR_SUCCESS) key_ = key;
        return result;
    }

    bool IsValid() const { return key_ != nullptr; }
    HKEY Get() const { return key_; }

    void Close() {
        if (key_) ::RegCloseKey(key_);
        key_ = nullptr;
    }

private:
    HKEY key_ = nullptr;
};
