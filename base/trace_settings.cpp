#include "base/trace_settings.h"

#include <windows.h>

#include <vector>

#include "base/ascii_case.h"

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
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
    if (::RegGetValueW(HKEY_CURRENT_USER, kTraceSettingsKeyPath, name, flags, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::wstring();
    }
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, kTraceSettingsKeyPath, name, flags, nullptr, buffer.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::wstring();
    }
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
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
