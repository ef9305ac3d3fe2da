// KovaApp.exe /Install and /Uninstall in the prefix's real registry, on an entry name of the
// test's own: the entry that the component's lookups need, written in the view of the program's
// bitness (the test program's own, both come from one build tree), and taken away again.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/unique_resource.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"

namespace {

// The trailing backslash lets an entry name be appended directly, which gives the full key path
// below HKEY_LOCAL_MACHINE.
const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Gives the exit code of a finished run. 0xFFFFFFFF stands for a process that did not start or did
// not end within 30 seconds, so it fails every comparison with an expected code here.
DWORD RunKovaApp(const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + WinePathFromUnix(KOVA_APP_PATH) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!StartProcess(commandLine, FALSE, 0, startup, info)) {
        return 0xFFFFFFFF;
    }
    UniqueHandle process(info.hProcess), thread(info.hThread);
    DWORD exitCode = 0xFFFFFFFF;
    if (::WaitForSingleObject(process.Get(), 30000) == WAIT_OBJECT_0) ::GetExitCodeProcess(process.Get(), &exitCode);
    return exitCode;
}

std::wstring Text(HKEY key, const wchar_t* name) {
    wchar_t buffer[1024] = {};
    // One wchar_t of the zeroed buffer is held back, so a value stored without its terminator
    // still ends in one. A value above 2046 bytes makes the query fail and reads as "<missing>".
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = REG_NONE;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return L"<missing>";
    }
    return buffer;
}

DWORD Number(HKEY key, const wchar_t* name) {
    DWORD value = 0xFFFFFFFF;
    DWORD bytes = sizeof(value);
    DWORD type = REG_NONE;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        return 0xFFFFFFFF;
    }
    return value;
}

// KEY_READ carries no view flag, so the key is looked up in the view of this program's own
// bitness. A key that cannot be opened for another reason also counts as absent.
bool EntryExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

TEST(KovaAppInstallTest, InstallWritesTheApplicationsEntryAndUninstallRemovesIt) {
    // The process id keeps parallel runs from sharing an entry.
    const std::wstring name = L"KovaAppInstallTest-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring path = kUninstall + name;
    ASSERT_EQ(0u, RunKovaApp(L"/Install /Entry " + name));

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key));
    const std::wstring program = WinePathFromUnix(KOVA_APP_PATH);
    // The + 1 keeps the last backslash: C:\a\KovaApp.exe gives C:\a\.
    const std::wstring folder = program.substr(0, program.find_last_of(L'\\') + 1);
    EXPECT_EQ(L"Quimbel(R) Kova", Text(key, L"DisplayName"));
    EXPECT_EQ(2u, Number(key, L"VersionMajor"));
    EXPECT_EQ(1u, Number(key, L"VersionMinor"));
    EXPECT_EQ(folder, Text(key, L"InstallLocation")) << "the folder, ending in a backslash";
    // The name was passed bare to /Install, yet the stored command must quote both the program
    // path and the name.
    EXPECT_EQ(L"\"" + program + L"\" /Uninstall /Entry \"" + name + L"\"", Text(key, L"UninstallString"));
    ::RegCloseKey(key);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((folder + L"KovaApp.exe").c_str()));

    // Installing again rewrites the same entry.
    EXPECT_EQ(0u, RunKovaApp(L"/install /entry " + name));
    EXPECT_TRUE(EntryExists(path));

    EXPECT_EQ(0u, RunKovaApp(L"/Uninstall /Entry " + name));
    EXPECT_FALSE(EntryExists(path));
    EXPECT_EQ(0u, RunKovaApp(L"/Uninstall /Entry " + name)) << "no entry is nothing to remove";
}

TEST(KovaAppInstallTest, BadInstallCommandLinesAreUsageErrors) {
    // In turn: a stray word, a switch without its value, a name with a backslash, and a second
    // word after the name.
    for (const wchar_t* arguments : {L"/Install extra", L"/Install /Entry", L"/Uninstall /Entry a\\b",
                                     L"/Install /Entry x y"}) {
        SCOPED_TRACE(std::string(arguments, arguments + wcslen(arguments)));
        EXPECT_EQ(2u, RunKovaApp(arguments));
    }
    // A backslash separates registry keys, so an accepted a\b would have created key b below key
    // a.
    EXPECT_FALSE(EntryExists(std::wstring(kUninstall) + L"a\\b"));
}

}  // namespace
