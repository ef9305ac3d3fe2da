#include "tests/server/registry_dump.h"

#include <algorithm>

#include "base/registry_key.h"

namespace {

void DumpKey(HKEY root, const std::wstring& path, REGSAM view, std::vector<std::wstring>* lines) {
    UniqueHkey key;
    if (OpenRegistryKey(root, path.c_str(), KEY_READ | view, key) != ERROR_SUCCESS) return;
    lines->push_back(path);
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        BYTE data[2048];
        DWORD dataSize = sizeof(data);
        DWORD type = 0;
        if (::RegEnumValueW(key.Get(), index, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
            break;
        }
        std::wstring text;
        if (type == REG_DWORD) {
            text = L"#" + std::to_wstring(*reinterpret_cast<DWORD*>(data));
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            text.assign(reinterpret_cast<wchar_t*>(data), dataSize / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0') text.pop_back();
        } else {
            text = L"<type " + std::to_wstring(type) + L">";
        }
        lines->push_back(path + L":" + name + L"=" + text);
    }
    std::vector<std::wstring> children;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (::RegEnumKeyExW(key.Get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        children.push_back(name);
    }
    for (const std::wstring& child : children) DumpKey(root, path + L"\\" + child, view, lines);
}

}  // namespace

std::vector<std::wstring> SortRegistryLines(std::vector<std::wstring> lines) {
    std::sort(lines.begin(), lines.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    return lines;
}

std::vector<std::wstring> DumpRegistryTree(HKEY root, const std::wstring& path, REGSAM view) {
    std::vector<std::wstring> lines;
    DumpKey(root, path, view, &lines);
    return SortRegistryLines(std::move(lines));
}

bool RegistryKeyExists(HKEY root, const std::wstring& path) {
    UniqueHkey key;
    return OpenRegistryKey(root, path.c_str(), KEY_READ, key) == ERROR_SUCCESS;
}

void CreateRegistryKey(HKEY root, const std::wstring& path, const wchar_t* value, bool isVolatile) {
    HKEY key = nullptr;
    DWORD options = isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return;
    }
    if (value) {
        ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                         static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    }
    ::RegCloseKey(key);
}
