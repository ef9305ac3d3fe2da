#include "cli/application_entry.h"

#include <windows.h>

#include <vector>

#include "base/registry_key.h"

namespace {

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kDisplayName[] = L"Quimbel(R) Kova";

// The registry views the component reads, in its order: a 64-bit build its own view and then
// the 32-bit view (where a 32-bit installer leaves its entry), a 32-bit build its own.
struct View {
    REGSAM flag;
    const wchar_t* keyRoot;  // how the key is named in the output
};
#ifdef _WIN64
const View kViews[] = {{KEY_WOW64_64KEY, L"HKLM\\"}, {KEY_WOW64_32KEY, L"HKLM (32-bit view)\\"}};
#else
const View kViews[] = {{0, L"HKLM\\"}};
#endif

// A string value, or empty when missing or not a string.
std::wstring TextValue(HKEY key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
        return {};
    }
    return buffer.data();
}

}  // namespace

ApplicationEntry FindApplicationEntry() {
    ApplicationEntry entry;
    for (const View& view : kViews) {
        UniqueHkey uninstall;
        if (OpenRegistryKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ | view.flag, uninstall) != ERROR_SUCCESS) {
            continue;
        }
        wchar_t name[256];
        for (DWORD index = 0; ::RegEnumKeyW(uninstall.Get(), index, name, 256) == ERROR_SUCCESS; ++index) {
            UniqueHkey program;
            if (OpenRegistryKey(uninstall.Get(), name, KEY_READ | view.flag, program) != ERROR_SUCCESS ||
                TextValue(program.Get(), L"DisplayName") != kDisplayName) {
                continue;
            }
            entry.found = true;
            entry.key = std::wstring(view.keyRoot) + kUninstallKey + L"\\" + name;
            entry.installLocation = TextValue(program.Get(), L"InstallLocation");
            if (entry.installLocation.empty()) continue;  // a later entry may name a folder
            entry.program = entry.installLocation + L"KovaApp.exe";
            DWORD attributes = ::GetFileAttributesW(entry.program.c_str());
            entry.programExists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
            return entry;
        }
    }
    return entry;
}
