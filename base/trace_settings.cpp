#include "base/trace_settings.h"

#include <windows.h>

#include <vector>

#include "base/ascii_case.h"
#include "base/registry_key.h"

const wchar_t kTraceLogVariable[] = L"QUIMBEL_KOVA_LOG";
const wchar_t kTraceLevelVariable[] = L"QUIMBEL_KOVA_LOG_LEVEL";
const wchar_t kTraceSettingsKeyPath[] = L"Software\\Quimbel\\KovaExtensions";

namespace {

std::wstring EnvironmentValue(const wchar_t* name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::wstring();
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length);  // the size needed, with its NUL
    }
}

// A string value of the settings key; REG_EXPAND_SZ comes back expanded.
std::wstring RegistryValue(const wchar_t* name) {
    UniqueHkey key;
    if (OpenRegistryKey(HKEY_CURRENT_USER, kTraceSettingsKeyPath, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) {
        return std::wstring();
    }
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::wstring();
    }
    // A stored string need not end with a NUL: one more, zeroed.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
        ERROR_SUCCESS) {
        return std::wstring();
    }
    buffer.back() = L'\0';
    std::wstring value(buffer.data());
    if (type == REG_EXPAND_SZ) {
        DWORD needed = ::ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        if (needed == 0) return value;
        std::vector<wchar_t> expanded(needed);
        if (::ExpandEnvironmentStringsW(value.c_str(), expanded.data(), needed) == 0) return value;
        value = expanded.data();
    }
    return value;
}

std::wstring Setting(const wchar_t* variable, const wchar_t* registryName) {
    std::wstring value = EnvironmentValue(variable);
    return value.empty() ? RegistryValue(registryName) : value;
}

}  // namespace

TraceSettings ReadTraceSettings() {
    TraceSettings settings;
    std::wstring target = Setting(kTraceLogVariable, L"LogFile");
    if (EqualsIgnoringAsciiCase(target, L"stderr")) {
        settings.sink = TraceSink::StandardError;
    } else if (!target.empty()) {
        settings.sink = TraceSink::File;
        settings.path = std::move(target);
    }
    settings.debug = EqualsIgnoringAsciiCase(Setting(kTraceLevelVariable, L"LogLevel"), L"debug");
    return settings;
}
