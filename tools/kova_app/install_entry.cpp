#include "tools/kova_app/install_entry.h"

#include <windows.h>

#include <string>
#include <vector>

#include "base/file_paths.h"
#include "base/registry_key.h"
#include "tools/kova_app/command_line.h"
#include "tools/kova_app/app_output.h"
#include "tools/kova_app/pipe_server.h"
#include "tools/kova_app/usage.h"

namespace {

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kDefaultEntryName[] = L"QuimbelKova";

LONG SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LONG SetNumber(HKEY key, const wchar_t* name, DWORD number) {
    return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

int Install(const std::wstring& entryName) {
    const std::wstring program = ModuleFilePath(nullptr);
    const size_t slash = program.find_last_of(L'\\');
    if (slash == std::wstring::npos) {
        TellCaller(AppStream::kError, L"cannot tell this program's folder");
        return kExitInstallFailed;
    }
    // The application's install folder ends with a backslash: the component appends the
    // file name to it directly.
    const std::wstring folder = program.substr(0, slash + 1);
    const std::wstring keyPath = kUninstallKey + entryName;
    UniqueHkey key;
    LONG result = CreateRegistryKey(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_SET_VALUE, key);
    if (result == ERROR_SUCCESS) {
        LONG writes[] = {
            SetText(key.Get(), L"DisplayName", L"Quimbel(R) Kova"),
            SetText(key.Get(), L"DisplayVersion", L"2.1"),
            SetText(key.Get(), L"Publisher", L"Quimbel"),
            SetNumber(key.Get(), L"VersionMajor", 2),
            SetNumber(key.Get(), L"VersionMinor", 1),
            SetText(key.Get(), L"InstallLocation", folder),
            SetText(key.Get(), L"UninstallString", L"\"" + program + L"\" /Uninstall /Entry \"" + entryName + L"\""),
        };
        for (LONG write : writes) {
            if (write != ERROR_SUCCESS && result == ERROR_SUCCESS) result = write;
        }
        key.Reset();
    }
    if (result != ERROR_SUCCESS) {
        // Half an entry would be found with no launch folder: take it away again.
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath.c_str());
        TellCaller(AppStream::kError, L"cannot write HKLM\\" + keyPath + L" (error " + std::to_wstring(result) + L")");
        return kExitInstallFailed;
    }
    TellCaller(AppStream::kOutput, L"installed " + folder + L" as HKLM\\" + keyPath);
    return kExitDone;
}

int Uninstall(const std::wstring& entryName) {
    const std::wstring keyPath = kUninstallKey + entryName;
    const LONG result = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath.c_str());
    if (result == ERROR_FILE_NOT_FOUND) {
        TellCaller(AppStream::kOutput, L"no entry HKLM\\" + keyPath);
        return kExitDone;
    }
    if (result != ERROR_SUCCESS) {
        TellCaller(AppStream::kError, L"cannot remove HKLM\\" + keyPath + L" (error " + std::to_wstring(result) + L")");
        return kExitInstallFailed;
    }
    TellCaller(AppStream::kOutput, L"removed HKLM\\" + keyPath);
    return kExitDone;
}

}  // namespace

bool RunInstallCommand(int* exitCode) {
    std::vector<std::wstring> args;
    if (!CommandArguments(&args)) return false;
    if (args.size() < 2 || !(SameOption(args[1], L"/Install") || SameOption(args[1], L"/Uninstall"))) return false;

    std::wstring entryName = kDefaultEntryName;
    if (args.size() == 4 && SameOption(args[2], L"/Entry") && !args[3].empty() &&
        args[3].find(L'\\') == std::wstring::npos) {
        entryName = args[3];
    } else if (args.size() != 2) {
        ShowUsage(L"/Install and /Uninstall take only /Entry <name>, a key name without a backslash",
                  KovaAppUsage());
        *exitCode = kExitUsage;
        return true;
    }
    *exitCode = SameOption(args[1], L"/Install") ? Install(entryName) : Uninstall(entryName);
    return true;
}
