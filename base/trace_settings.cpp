#include "base/trace_settings.h"

#include <windows.h>

#include <vector>

#include "base/ascii_case.h"
#include "base/escaped_text.h"
#include "base/file_paths.h"
#include "base/process_elevation.h"
#include "base/registry_key.h"
#include "base/trace_folder.h"

const wchar_t kTraceLogVariable[] = L"QUIMBEL_KOVA_LOG";
const wchar_t kTraceLevelVariable[] = L"QUIMBEL_KOVA_LOG_LEVEL";
const wchar_t kTraceSettingsKeyPath[] = L"Software\\Quimbel\\KovaExtensions";
const wchar_t kTracePolicyKeyPath[] = L"SOFTWARE\\Policies\\Quimbel\\KovaExtensions";
const wchar_t kTraceDefaultFileName[] = L"QuimbelKovaExtensions.log";

namespace {

// A setting's value and where it came from (for a refusal's sentence).
struct Setting {
    std::wstring value;
    std::wstring source;
};

std::wstring EnvironmentValue(const wchar_t* name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::wstring();
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length);  // the size needed, with its NUL
    }
}

// A string value; REG_EXPAND_SZ comes back expanded when `expand` says so, else as it stands.
std::wstring RegistryValue(HKEY root, const wchar_t* keyPath, const wchar_t* name, bool expand) {
    UniqueHkey key;
    if (OpenRegistryKey(root, keyPath, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return std::wstring();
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
    if (type == REG_EXPAND_SZ && expand) {
        DWORD needed = ::ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        if (needed == 0) return value;
        std::vector<wchar_t> expanded(needed);
        if (::ExpandEnvironmentStringsW(value.c_str(), expanded.data(), needed) == 0) return value;
        value = expanded.data();
    }
    return value;
}

Setting Find(const wchar_t* variable, const wchar_t* valueName, bool elevated) {
    if (!elevated) {
        std::wstring value = EnvironmentValue(variable);
        if (!value.empty()) return Setting{value, std::wstring(L"the environment variable ") + variable};
        value = RegistryValue(HKEY_CURRENT_USER, kTraceSettingsKeyPath, valueName, true);
        if (!value.empty()) {
            return Setting{value, std::wstring(L"HKEY_CURRENT_USER\\") + kTraceSettingsKeyPath + L" " + valueName};
        }
    }
    std::wstring value = RegistryValue(HKEY_LOCAL_MACHINE, kTracePolicyKeyPath, valueName, !elevated);
    if (value.empty()) return Setting{};
    return Setting{value, std::wstring(L"HKEY_LOCAL_MACHINE\\") + kTracePolicyKeyPath + L" " + valueName};
}

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

// A file name alone: no folder, no drive, no stream.
bool IsBareFileName(const std::wstring& name) {
    return name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

// "C:\..." or "\\server\share\..."; neither a path relative to something (the current folder,
// the current drive) nor a device path ("\\.\", "\\?\").
bool IsFullPath(const std::wstring& path) {
    if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path[1] == L':' && IsSeparator(path[2])) {
        return true;
    }
    return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]) &&
           !((path[2] == L'.' || path[2] == L'?') && (path.size() == 3 || IsSeparator(path[3])));
}

void Refuse(TraceSettings& settings, const Setting& target, const wchar_t* why) {
    settings.sink = TraceSink::None;
    settings.path.clear();
    settings.ownFolder = false;
    settings.refusal = L"the trace log " + QuotedForLog(target.value) + L" (" + target.source + L") is refused: " + why;
}

void PlaceInOwnFolder(TraceSettings& settings, const Setting& target, const std::wstring& name) {
    const std::wstring folder = TraceLogFolder();
    if (folder.empty()) return Refuse(settings, target, L"the component's log folder could not be found");
    settings.sink = TraceSink::File;
    settings.path = folder + L"\\" + name;
    settings.ownFolder = true;
}

}  // namespace

bool IsTraceLogFileName(const std::wstring& path) {
    const size_t nameAt = path.find_last_of(L"\\/") + 1;  // 0 when there is no folder
    const std::wstring name = path.substr(nameAt);
    if (name.size() <= 4 || !EqualsIgnoringAsciiCase(name.substr(name.size() - 4), L".log")) return false;
    return path.find(L':', 2) == std::wstring::npos;
}

TraceSettings ReadTraceSettings() { return ReadTraceSettings(ProcessIsElevated()); }

TraceSettings ReadTraceSettings(bool elevated) {
    TraceSettings settings;
    const Setting level = Find(kTraceLevelVariable, L"LogLevel", elevated);
    settings.debug = EqualsIgnoringAsciiCase(level.value, L"debug");
    const Setting target = Find(kTraceLogVariable, L"LogFile", elevated);
    if (target.value.empty()) {
        if (!level.value.empty()) PlaceInOwnFolder(settings, Setting{kTraceDefaultFileName, level.source}, kTraceDefaultFileName);
        return settings;
    }
    if (EqualsIgnoringAsciiCase(target.value, L"stderr")) {
        settings.sink = TraceSink::StandardError;
        return settings;
    }
    if (!IsTraceLogFileName(target.value)) {
        Refuse(settings, target, L"only a file whose name ends in .log is written");
    } else if (IsBareFileName(target.value)) {
        PlaceInOwnFolder(settings, target, target.value);
    } else if (!IsFullPath(target.value)) {
        Refuse(settings, target, L"give a full path, or a file name alone for the component's own folder");
    } else {
        // ".." and "/" resolved, as the file system will; the result must still be a log file.
        const std::wstring full = FullPathOf(target.value);
        if (full.empty() || !IsFullPath(full) || !IsTraceLogFileName(full)) {
            Refuse(settings, target, L"the path does not resolve to a .log file");
        } else {
            settings.sink = TraceSink::File;
            settings.path = full;
        }
    }
    return settings;
}
