// Starts a real executable through the launch command line, path and folder that the lookup
// builds, from an install folder with blanks in its name, as the component does.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/process_start.h"
#include "base/unique_resource.h"
#include "host/kova_discovery.h"
#include "host/uninstall_entries.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/text_file.h"

namespace {

// A folder "Quimbel Kova" inside a fresh folder of the temporary directory, removed with its
// files at the end.
class InstallFolder {
public:
    InstallFolder() {
        wchar_t temp[MAX_PATH];
        DWORD length = ::GetTempPathW(MAX_PATH, temp);
        outer_ = std::wstring(temp, length) + L"kova launch " + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                 std::to_wstring(::GetTickCount());
        path_ = outer_ + L"\\Quimbel Kova\\";
        created_ = ::CreateDirectoryW(outer_.c_str(), nullptr) && ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~InstallFolder() {
        for (const wchar_t* file : {L"KovaApp.exe", L"launch.txt"}) ::DeleteFileW((path_ + file).c_str());
        ::RemoveDirectoryW(path_.c_str());
        ::RemoveDirectoryW(outer_.c_str());
    }
    bool Created() const { return created_; }
    const std::wstring& Path() const { return path_; }  // ends with a backslash

private:
    std::wstring outer_;
    std::wstring path_;
    bool created_ = false;
};

TEST(KovaLaunchTest, StartsTheInstalledExecutableInAutomationMode) {
    RegistrySandbox sandbox;
    InstallFolder folder;
    ASSERT_TRUE(folder.Created());
    const std::wstring probe = WinePathFromUnix(KOVA_LAUNCH_PROBE_PATH);
    ASSERT_TRUE(::CopyFileW(probe.c_str(), (folder.Path() + L"KovaApp.exe").c_str(), FALSE)) << ::GetLastError();

    const std::wstring entry = std::wstring(kUninstallKeyPath) + L"\\{Kova}";
    SetRegistryString(sandbox.MachineRoot(), entry, L"DisplayName", L"Quimbel(R) Kova");
    SetRegistryString(sandbox.MachineRoot(), entry, L"InstallLocation", folder.Path());

    std::wstring commandLine;
    std::wstring executablePath;
    std::wstring installFolder;
    ASSERT_EQ(LookupResult::Found, GetKovaLaunchCommandLine(commandLine, &executablePath, &installFolder).result);
    EXPECT_EQ(folder.Path() + L"KovaApp.exe", executablePath);
    EXPECT_EQ(folder.Path().substr(0, folder.Path().size() - 1), installFolder);

    // As the component starts it: the executable's full path as the application name, in its folder.
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    int restarts = 0;
    ASSERT_TRUE(StartProcess(executablePath.c_str(), commandLine, FALSE, 0, installFolder.c_str(), startup, process,
                             restarts))
        << ::GetLastError();
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(processHandle.Get(), 10000));
    DWORD exitCode = 99;
    ASSERT_TRUE(::GetExitCodeProcess(processHandle.Get(), &exitCode));
    EXPECT_EQ(0u, exitCode) << "the program did not receive /Automation as its one argument";

    const std::wstring report = ReadUtf16File(folder.Path() + L"launch.txt");
    EXPECT_EQ(commandLine + L"\n" + executablePath + L"\n" + installFolder + L"\n", report);
}

}  // namespace
