// Opening and creating a registry key into its owner. The owner takes the key only when the call
// succeeds: the registry functions promise nothing about their out parameter on a failure.
#pragma once

#include <windows.h>

#include "base/unique_resource.h"

// RegOpenKeyExW; what `key` held before is closed first. Returns the call's result.
inline LONG OpenRegistryKey(HKEY parent, const wchar_t* subKey, REGSAM access, UniqueHkey& key) {
    key.Reset();
    HKEY opened = nullptr;
    const LONG result = ::RegOpenKeyExW(parent, subKey, 0, access, &opened);
    if (result == ERROR_SUCCESS) key.Reset(opened);
    return result;
}

// RegCreateKeyExW (a new key is non-volatile); what `key` held before is closed first.
inline LONG CreateRegistryKey(HKEY parent, const wchar_t* subKey, REGSAM access, UniqueHkey& key) {
    key.Reset();
    HKEY created = nullptr;
    const LONG result = ::RegCreateKeyExW(parent, subKey, 0, nullptr, 0, access, nullptr, &created, nullptr);
    if (result == ERROR_SUCCESS) key.Reset(created);
    return result;
}
