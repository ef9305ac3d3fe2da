#include "tools/kova_app/install_entry.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/kova_app/pipe_server.h"

namespace {

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kDefaultEntryName[] = L"QuimbelKova";

bool Same(const std::wstring& argument, const wchar_t* option) {
    return ::CompareStringOrdinal(argument.c_str(), -1, option, -1, TRUE) == CSTR_EQUAL;
}

// One line, UTF-8.
void Print(FILE* stream, const std::wstring& text) {
    const std::wstring line = L"KovaApp: " + text + L"\n";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return;
    std::string bytes(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, &bytes[0], size, nullptr, nullptr);
    std::fputs(bytes.c_str(), stream);
    std::fflush(stream);
}

// The full path of this program; empty when it cannot be had.
std::wstring OwnPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

LONG SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LONG SetNumber(HKEY key, const wchar_t* name, DWORD number) {
    return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

int Install(const std::wstring& entryName) {
    const std::wstring program = OwnPath();
    const size_t slash = program.find_last_of(L'\\');
    if (slash == std::wstring::npos) {
        Print(stderr, L"cannot tell this program's folder");
        return kExitInstallFailed;
    }
    // The application's install folder ends with a backslash: the component appends the
    // file name to it directly.
    const std::wstring folder = program.substr(0, slash + 1);
    const std::wstring keyPath = kUninstallKey + entryName;
    HKEY key = nullptr;
    LONG result = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                    nullptr);
    if (result == ERROR_SUCCESS) {
        LONG writes[] = {
            SetText(key, L"DisplayName", L"Quimbel(R) Kova"),
            SetText(key, L"DisplayVersion", L"2.1"),
            SetText(key, L"Publisher", L"Quimbel"),
            SetNumber(key, L"VersionMajor", 2),
            SetNumber(key, L"VersionMinor", 1),
            SetText(key, L"InstallLocation", folder),
            SetText(key, L"UninstallString", L"\"" + program + L"\" /Uninstall /Entry \"" + entryName + L"\""),
        };
        for (LONG write : writes) {
            if (write != ERROR_SUCCESS && result == ERROR_SUCCESS) result = write;
        }
        ::RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS) {
        // Half an entry would be found with no launch folder: take it away again.
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath.c_str());
        Print(stderr, L"cannot write HKLM\\" + keyPath + L" (error " + std::to_wstring(result) + L")");
        return kExitInstallFailed;
    }
    Print(stdout, L"installed " + folder + L" as HKLM\\" + keyPath);
    return kExitDone;
}

int Uninstall(const std::wstring& entryName) {
    const std::wstring keyPath = kUninstallKey + entryName;
    const LONG result = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath.c_str());
    if (result == ERROR_FILE_NOT_FOUND) {
        Print(stdout, L"no entry HKLM\\" + keyPath);
        return kExitDone;
    }
    if (result != ERROR_SUCCESS) {
        Print(stderr, L"cannot remove HKLM\\" + keyPath + L" (error " + std::to_wstring(result) + L")");
        return kExitInstallFailed;
    }
    Print(stdout, L"removed HKLM\\" + keyPath);
    return kExitDone;
}

}  // namespace

bool RunInstallCommand(int* exitCode) {
    int count = 0;
    LPWSTR* raw = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (raw == nullptr) return false;
    std::vector<std::wstring> args(raw, raw + count);
    ::LocalFree(raw);
    if (args.size() < 2 || !(Same(args[1], L"/Install") || Same(args[1], L"/Uninstall"))) return false;

    std::wstring entryName = kDefaultEntryName;
    if (args.size() == 4 && Same(args[2], L"/Entry") && !args[3].empty() &&
        args[3].find(L'\\') == std::wstring::npos) {
        entryName = args[3];
    } else if (args.size() != 2) {
        Print(stderr, L"usage: KovaApp.exe /Install|/Uninstall [/Entry <name>]");
        *exitCode = kExitUsage;
        return true;
    }
    *exitCode = Same(args[1], L"/Install") ? Install(entryName) : Uninstall(entryName);
    return true;
}
