// Whom the component trusts at the start of a session, each against a hostile fixture: the
// program that an Uninstall entry names, the process that serves the pipe, and a pipe that
// another client holds. Each runs in a registry sandbox of its own, on a pipe name of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/process_start.h"
#include "base/unique_bstr.h"
#include "base/unique_resource.h"
#include "base/utf8.h"
#include "com/com_object.h"
#include "extensions/kova_extensions.h"
#include "interface/kova_client.h"
#include "tests/extensions/stand_in_run.h"
#include "tests/support/child_processes.h"
#include "tests/support/fake_display.h"
#include "tests/support/message_window.h"
#include "tests/support/paths.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/text_file.h"
#include "tests/support/trace_capture.h"

namespace {

const wchar_t kEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuimbelKova";

std::string Narrow(const std::wstring& text) { return Utf8FromWide(text); }

// What IKovaFailureInfo tells of the object's last failed initialisation.
std::wstring InitializationFailure(CKovaExtensions& object) {
    kova::IKovaFailureInfo* info = nullptr;
    if (FAILED(static_cast<IKovaExtensions&>(object).QueryInterface(kova::IID_IKovaFailureInfo, reinterpret_cast<void**>(&info)))) return L"(none)";
    UniqueBstr description;
    info->GetInitializationFailure(description.Receive());
    info->Release();
    return description.Text();
}

// An object of the class that clients get, on a pipe name of its own, and a window for it.
class TestedObject {
public:
    explicit TestedObject(const std::wstring& pipeName, const ChannelTimings& timings = SessionTestTimings()) {
        EXPECT_EQ(S_OK, ComObject<CKovaExtensions>::CreateInstance(&object_));
        object_->AddRef();
        object_->UseSettings(ExtensionsSettings{timings, &display_.Api(), pipeName});
    }
    ~TestedObject() { object_->Release(); }
    TestedObject(const TestedObject&) = delete;
    TestedObject& operator=(const TestedObject&) = delete;

    CKovaExtensions& Object() { return *object_; }
    MessageWindow& Window() { return window_; }
    // Initialize and its outcome: the message that came, 0 when none came in time.
    UINT Initialize(DWORD timeoutMs) {
        EXPECT_EQ(S_SUCCESS, object_->Initialize(window_.HandleAsULong()));
        window_.PumpUntil([&] { return Outcome() != 0; }, timeoutMs);
        return Outcome();
    }
    WPARAM Reason(UINT message) const { return LastReason(window_, message); }

private:
    UINT Outcome() const {
        if (window_.Count(WM_KOVA_INITIALIZED)) return WM_KOVA_INITIALIZED;
        if (window_.Count(WM_KOVA_INITIALIZATION_FAILED)) return WM_KOVA_INITIALIZATION_FAILED;
        return 0;
    }

    FakeDisplay display_;
    MessageWindow window_;
    ComObject<CKovaExtensions>* object_ = nullptr;
};

// A folder tree of the test's own in the temporary folder, removed with its files at the end.
class TempTree {
public:
    TempTree() : root_(UniqueTempPath(L"kova trust", L"")) { created_ = ::CreateDirectoryW(root_.c_str(), nullptr); }
    ~TempTree() {
        for (auto it = files_.rbegin(); it != files_.rend(); ++it) ::DeleteFileW(it->c_str());
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::RemoveDirectoryW(it->c_str());
        ::RemoveDirectoryW(root_.c_str());
    }
    bool Created() const { return created_; }
    std::wstring Folder(const std::wstring& relative) {
        const std::wstring path = root_ + L"\\" + relative;
        if (::CreateDirectoryW(path.c_str(), nullptr)) folders_.push_back(path);
        return path;
    }
    // `relative` is remembered for removal at the end whether or not it is made here.
    std::wstring File(const std::wstring& relative) {
        files_.push_back(root_ + L"\\" + relative);
        return files_.back();
    }

private:
    std::wstring root_;
    bool created_ = false;
    std::vector<std::wstring> folders_;
    std::vector<std::wstring> files_;
};

bool FileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// An entry whose InstallLocation lacks its final backslash, "...\Tools\Kova", beside a planted
// "...\Tools\KovaKovaApp.exe": the program started is the one inside the folder, and it runs
// with that folder as its current directory, not the client's. Both programs are the launch
// probe, which notes its command line, path and current directory beside itself and ends (it
// serves no pipe, so the start fails at once, saying so).
TEST(LaunchTrustTest, AnInstallLocationWithoutItsBackslashStartsTheProgramInsideItInItsOwnFolder) {
    RegistrySandbox sandbox;
    TempTree tree;
    ASSERT_TRUE(tree.Created());
    const std::wstring tools = tree.Folder(L"Tools");
    const std::wstring install = tree.Folder(L"Tools\\Kova");
    const std::wstring probe = WinePathFromUnix(KOVA_LAUNCH_PROBE_PATH);
    const std::wstring program = tree.File(L"Tools\\Kova\\KovaApp.exe");
    const std::wstring planted = tree.File(L"Tools\\KovaKovaApp.exe");
    ASSERT_TRUE(::CopyFileW(probe.c_str(), program.c_str(), FALSE)) << ::GetLastError();
    ASSERT_TRUE(::CopyFileW(probe.c_str(), planted.c_str(), FALSE)) << ::GetLastError();
    const std::wstring programReport = tree.File(L"Tools\\Kova\\launch.txt");
    const std::wstring plantedReport = tree.File(L"Tools\\launch.txt");
    SetRegistryString(sandbox.MachineRoot(), kEntry, L"DisplayName", L"Quimbel(R) Kova");
    SetRegistryDword(sandbox.MachineRoot(), kEntry, L"VersionMajor", 2);
    SetRegistryDword(sandbox.MachineRoot(), kEntry, L"VersionMinor", 1);
    SetRegistryString(sandbox.MachineRoot(), kEntry, L"InstallLocation", install);

    TestedObject tested(UniqueApplicationPipeName());
    EXPECT_EQ(static_cast<UINT>(WM_KOVA_INITIALIZATION_FAILED), tested.Initialize(5000));
    EXPECT_TRUE(WaitForChildApplicationsToEnd(10000));

    EXPECT_FALSE(FileExists(plantedReport)) << "the planted program beside the folder ran";
    EXPECT_EQ(L"\"" + program + L"\" /Automation\n" + program + L"\n" + install + L"\n", ReadUtf16File(programReport));
    // It served no pipe, and the failure says so at once.
    EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), tested.Reason(WM_KOVA_INITIALIZATION_FAILED));
    const std::wstring failure = InitializationFailure(tested.Object());
    EXPECT_NE(std::wstring::npos, failure.find(L") ended with exit code 0, and nothing serves \\\\.\\pipe\\"))
        << Narrow(failure);
}

// Another copy of the very program that the entry names already serves the pipe when the
// component starts its own (which then finds the name taken): the component refuses it before
// it writes anything, and the refusal names the process and program that serve.
TEST(LaunchTrustTest, ACopyOfTheApplicationThatTheComponentDidNotStartIsRefused) {
    TraceCapture log;
    StandInRun session("");
    const std::wstring app = WinePathFromUnix(KOVA_APP_DIR) + L"\\KovaApp.exe";
    const std::wstring rogueLog = UniqueTempPath(L"kova rogue", L".log");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    int restarts = 0;
    ASSERT_TRUE(StartProcess(app.c_str(),
                             L"\"" + app + L"\" /Automation /Pipe " + session.PipeName() + L" /Log \"" + rogueLog + L"\"",
                             FALSE, 0, nullptr, startup, created, restarts));
    UniqueHandle rogue(created.hProcess);
    ::CloseHandle(created.hThread);
    const std::wstring path = L"\\\\.\\pipe\\" + session.PipeName();
    for (int i = 0; i < 1000 && !::WaitNamedPipeW(path.c_str(), 10); ++i) ::Sleep(5);
    ASSERT_TRUE(FileExists(rogueLog)) << "the copy keeps a log of the requests it gets";

    EXPECT_FALSE(session.Start());
    EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), LastReason(session.Window(), WM_KOVA_INITIALIZATION_FAILED));
    EXPECT_EQ(0u, session.Object().State());
    EXPECT_EQ("", ReadWholeFile(rogueLog)) << "the copy got requests";
    const std::wstring found = L"is served by process " + std::to_wstring(created.dwProcessId) + L" (\"" + app +
                               L"\"), not by the application started (process ";
    const std::wstring failure = InitializationFailure(session.Object());
    EXPECT_EQ(0u, failure.find(L"RC_INTERNAL_ERROR: ")) << Narrow(failure);
    EXPECT_NE(std::wstring::npos, failure.find(found)) << Narrow(failure);
    EXPECT_TRUE(log.Contains(Narrow(found))) << log.Text();

    // The copy ends once the refused client has gone; the application started may then have
    // taken the free name and wait for a client that does not come (the component leaves the
    // process it started running, as it does after every failed start).
    ::TerminateProcess(rogue.Get(), 0);
    ::WaitForSingleObject(rogue.Get(), 10000);
    TerminateChildProcesses(::GetCurrentProcessId(), L"KovaApp.exe");
    ::DeleteFileW(rogueLog.c_str());
}

// While one object holds the application's session, a second object's Initialize (whose own
// application finds the pipe's one instance taken and ends) fails at once, with the product's
// time-outs, and says why; the first session goes on.
TEST(LaunchTrustTest, ASecondClientIsToldAtOnceThatTheSessionIsTaken) {
    StandInRun session("");
    ASSERT_TRUE(session.Start());
    TestedObject second(session.PipeName(), ChannelTimings());
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(static_cast<UINT>(WM_KOVA_INITIALIZATION_FAILED), second.Initialize(20000));
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    EXPECT_LT(elapsed, 5000u);
    EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), second.Reason(WM_KOVA_INITIALIZATION_FAILED));
    const std::wstring failure = InitializationFailure(second.Object());
    EXPECT_NE(std::wstring::npos,
              failure.find(L"(another program is using the Kova application's automation session; the application "
                           L"serves one client at a time: \\\\.\\pipe\\" + session.PipeName() +
                           L" is taken by another client, and the application started (process "))
        << Narrow(failure);
    std::printf("second client: %s after %llu ms\n", Narrow(failure).c_str(), elapsed);

    UniqueBstr key(L"AgentLoaded");
    UniqueBstr value;
    EXPECT_EQ(S_SUCCESS, session.Object().GetHostStatus(key.Get(), value.Receive()));
    EXPECT_EQ(L"Yes", value.Text());
    EXPECT_EQ(S_SUCCESS, session.Object().Shutdown());
}

}  // namespace
