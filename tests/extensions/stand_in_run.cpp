#include "tests/extensions/stand_in_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "base/unique_resource.h"
#include "com/com_ptr.h"
#include "com/module.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/support/child_stand_ins.h"
#include "tests/support/paths.h"
#include "tests/support/trace_capture.h"

namespace {

const wchar_t kUninstallEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuimbelKova";

// Only ERROR_FILE_NOT_FOUND counts as gone. A pipe whose instances are all busy also fails the 1
// ms wait, but with a different error, so it is still treated as present.
bool PipeIsGone(const std::wstring& pipeName) {
    const std::wstring path = L"\\\\.\\pipe\\" + pipeName;
    return !::WaitNamedPipeW(path.c_str(), 1) && ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::wstring TempFilePath(const wchar_t* suffix) { return UniqueTempPath(L"kova_session", suffix); }

void WriteFileText(const std::wstring& path, const std::string& text) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // caller carries on after the failure is recorded.
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

std::string ReadFileText(const std::wstring& path) {
    // The sharing flags let the log be read while another process still holds it open for writing.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // A log that does not exist yet reads as empty text, so callers see zero requests instead of
    // an error.
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    ::CloseHandle(file);
    return text;
}

}  // namespace

ChannelTimings SessionTestTimings() {
    ChannelTimings timings;
    timings.pipeWaitAttempts = 6;
    timings.pipeWaitMs = 2000;
    timings.pipeRetrySleepMs = 150;
    timings.startResponseMs = 8000;
    timings.startRoundMs = 4000;
    timings.statusResponseMs = 8000;
    timings.scanResponseMs = 8000;
    timings.scanRoundMs = 4000;
    timings.adapterQueryResponseMs = 8000;
    timings.connectResponseMs = 8000;
    timings.connectRoundMs = 4000;
    timings.shutdownDisconnectMs = 8000;
    timings.workerDisconnectMs = 8000;
    return timings;
}

DWORD ShutdownBound(const ChannelTimings& timings) {
    return static_cast<DWORD>(timings.shutdownResponseMs + timings.outcomeDrainMs + 2000);
}

void InstallStandInApplication(HKEY machineRoot) {
    SetRegistryString(machineRoot, kUninstallEntry, L"DisplayName", L"Quimbel(R) Kova");
    SetRegistryDword(machineRoot, kUninstallEntry, L"VersionMajor", 2);
    SetRegistryDword(machineRoot, kUninstallEntry, L"VersionMinor", 1);
    SetRegistryString(machineRoot, kUninstallEntry, L"InstallLocation", WinePathFromUnix(KOVA_APP_DIR) + L"\\");
}

std::wstring UniqueApplicationPipeName() {
    static std::atomic<int> counter{0};
    return L"KovaSessionTest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

bool WaitForApplicationPipeGone(const std::wstring& pipeName, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    for (;;) {
        if (PipeIsGone(pipeName)) return true;
        // Unsigned subtraction stays correct when the tick count wraps around. Because the probe
        // comes first, a timeout of 0 still makes one check.
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(20);
    }
}

namespace {

DWORD Remaining(ULONGLONG deadline) {
    const ULONGLONG now = ::GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

}  // namespace

bool WaitForChildApplicationsToEnd(DWORD timeoutMs) { return WaitForChildStandInsToEnd(timeoutMs); }

StandInRun::StandInRun(const std::string& scenario, const ChannelTimings& timings, const std::wstring& pipeName)
    : pipeName_(pipeName.empty() ? UniqueApplicationPipeName() : pipeName) {
    EXPECT_TRUE(WaitForApplicationPipeGone(pipeName_, 15000)) << "an earlier stand-in still serves the pipe";
    InstallStandInApplication(sandbox_.MachineRoot());
    scenarioPath_ = TempFilePath(L".scenario");
    logPath_ = TempFilePath(L".log");
    WriteFileText(scenarioPath_, scenario);
    // The application inherits the environment of the test process.
    ::SetEnvironmentVariableW(L"KOVA_APP_SCENARIO", scenarioPath_.c_str());
    ::SetEnvironmentVariableW(L"KOVA_APP_LOG", logPath_.c_str());
    ::SetEnvironmentVariableW(L"KOVA_APP_PIPE", pipeName_.c_str());

    moduleLocksBefore_ = TheComModule().GetLockCount();
    EXPECT_EQ(S_OK, ComObject<CKovaExtensions>::CreateInstance(&object_));
    object_->AddRef();
    object_->UseSettings(ExtensionsSettings{timings, &display_.Api(), pipeName_});
}

StandInRun::~StandInRun() {
    if (object_) ReleaseObject();
    EXPECT_TRUE(WaitForApplicationEnd());
    ::DeleteFileW(scenarioPath_.c_str());
    ::DeleteFileW(logPath_.c_str());
}

bool StandInRun::Start(DWORD timeoutMs) {
    HRESULT hr = object_->Initialize(window_.HandleAsULong());
    EXPECT_EQ(S_SUCCESS, hr);
    if (hr != S_SUCCESS) return false;
    window_.PumpUntil([&] {
        // Either message ends the wait, so a failed initialization returns at once rather than
        // using up the timeout.
        return window_.Count(WM_KOVA_INITIALIZED) + window_.Count(WM_KOVA_INITIALIZATION_FAILED) > 0;
    }, timeoutMs);
    return window_.Count(WM_KOVA_INITIALIZED) == 1;
}

// Reads the whole log again on each call, one entry per line, so the result is a snapshot that may
// grow by the next call.
std::vector<std::string> StandInRun::Requests() const {
    std::vector<std::string> lines;
    std::istringstream text(ReadFileText(logPath_));
    std::string line;
    while (std::getline(text, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> StandInRun::Words(size_t from) const {
    std::vector<std::string> words;
    std::vector<std::string> lines = Requests();
    // Keeps the text before the first colon. With no colon, find returns npos and substr keeps the
    // whole line. A start index past the end yields an empty list.
    for (size_t i = from; i < lines.size(); ++i) words.push_back(lines[i].substr(0, lines[i].find(':')));
    return words;
}

// Clearing the pointer makes a second call harmless, so a test may release early and the
// destructor will not release again.
void StandInRun::ReleaseObject() {
    if (!object_) return;
    object_->Release();
    object_ = nullptr;
}

bool StandInRun::WaitForApplicationEnd(DWORD timeoutMs) {
    // Messages that workers still post are gathered meanwhile. A stand-in's pipe goes with its
    // process; one that stays belongs to a process this one did not start, which gets the rest
    // of the time.
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    if (!WaitForChildStandInsToEnd(timeoutMs, &window_)) return false;
    if (!object_) {
        // A released object ends with its last worker, which posts its outcome first: the
        // module holds no more than before the object then. Nothing signals that, but it comes
        // moments after the application's end, which woke the workers.
        while (TheComModule().GetLockCount() > moduleLocksBefore_ && Remaining(deadline) > 0) window_.PumpFor(5);
    }
    window_.PumpFor(0);
    if (PipeIsGone(pipeName_)) return true;
    return WaitForApplicationPipeGone(pipeName_, Remaining(deadline));
}

bool StandInRun::WaitForRequests(size_t count, DWORD timeoutMs) {
    // The log grows without a message to the window: the wait wakes when a file of its folder
    // changes (or a message comes), and counts again.
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    const std::wstring folder = logPath_.substr(0, logPath_.find_last_of(L'\\'));
    HANDLE change = ::FindFirstChangeNotificationW(folder.c_str(), FALSE,
                                                   FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    bool enough = RequestCount() >= count;
    while (!enough && change != INVALID_HANDLE_VALUE) {
        const DWORD woke = ::MsgWaitForMultipleObjects(1, &change, FALSE, Remaining(deadline), QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) ::FindNextChangeNotification(change);
        window_.PumpFor(0);
        enough = RequestCount() >= count;
        if (woke == WAIT_TIMEOUT) break;
    }
    if (change != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(change);
    return enough;
}

bool StandInRun::WaitForWorkersToEnd(DWORD timeoutMs) {
    return window_.PumpUntilState([&] { return CKovaExtensionsProbe::Workers(*object_) == 0; }, timeoutMs);
}

bool StandInRun::TerminateApplication() {
    const DWORD id = object_ ? CKovaExtensionsProbe::AppProcessId(*object_) : 0;
    // SYNCHRONIZE is needed for the wait below, PROCESS_TERMINATE for the kill.
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (id == 0 || !process.IsValid()) return false;
    if (!::TerminateProcess(process.Get(), 9)) return false;
    // TerminateProcess only starts the termination, so success is reported once the process handle
    // is signaled, within 10 seconds.
    return ::WaitForSingleObject(process.Get(), 10000) == WAIT_OBJECT_0;
}

// Replaces the content under the same path, so the environment variable set in the constructor
// stays valid.
void StandInRun::RewriteScenario(const std::string& scenario) { WriteFileText(scenarioPath_, scenario); }

void StandInRun::AskForTheEndNotice(UINT message) {
    ComPtr<kova::IKovaNotices> notices;
    ASSERT_EQ(S_OK, static_cast<IKovaExtensions&>(*object_).QueryInterface(kova::IID_IKovaNotices, notices.ReceiveVoid()));
    ASSERT_EQ(S_OK, notices->SetApplicationEndedMessage(message));
    window_.AlsoRecord(message);
}
