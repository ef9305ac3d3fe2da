// Registry contents as sorted text lines, for comparing whole trees in one assertion:
//   "Key\Sub"                 a key
//   "Key\Sub:=text"           its default value (REG_SZ)
//   "Key\Sub:Name=text"       a named REG_SZ value
//   "Key\Sub:Name=#1234"      a REG_DWORD value, in decimal
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Every key and value at and below `path` of `root`, the key itself first; empty when it is
// not there. Names are given as found, prefixed by `path`. `view` (KEY_WOW64_32KEY or
// KEY_WOW64_64KEY) chooses a registry view; 0 is the process's own.
std::vector<std::wstring> DumpRegistryTree(HKEY root, const std::wstring& path, REGSAM view = 0);

// `lines` in the order that DumpRegistryTree gives.
std::vector<std::wstring> SortRegistryLines(std::vector<std::wstring> lines);

bool RegistryKeyExists(HKEY root, const std::wstring& path);

// Creates a key (volatile on request), with a default value when `value` is not null.
void CreateRegistryKey(HKEY root, const std::wstring& path, const wchar_t* value = nullptr, bool isVolatile = false);
