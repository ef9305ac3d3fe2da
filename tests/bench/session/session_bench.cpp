// Speed of a session through the object against the stand-in Kova application, each figure a
// ratio to a floor measured in the same run (start it by hand under Wine; it is not a test):
//   1. GetHostStatus: the median of 200 calls against the median raw STATUS round trip to the
//      same stand-in (bound 1.5);
//   2. Initialize to WM_KOVA_INITIALIZED against the bench's own launch, START and started
//      notification, by a client that opens the pipe the moment it exists: it looks for it again
//      and again with no pause at all (bound 1.1);
//   3. a scan of 1 000 adapters to WM_KOVA_SCAN_COMPLETE at the window against a raw loop that
//      reads the same notifications and posts each to a window (bound 1.15);
//   4. the process's CPU time over 10 s idle while initialised (bound 20 ms).
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/process_start.h"
#include "base/unique_bstr.h"
#include "base/unique_resource.h"
#include "com/com_object.h"
#include "extensions/kova_extensions.h"
#include "tests/support/message_window.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"
#include "tests/support/registry_sandbox.h"
#include "tests/bench/bench_clock.h"

namespace {

const wchar_t kUninstallEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuimbelKova";
const int kAdapters = 1000;
const int kScans = 15;  // scans of each kind, taken in turns
const int kRounds = 9;  // launches of each kind, taken in turns

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

std::wstring AppPath() { return WinePathFromUnix(KOVA_APP_DIR) + L"\\KovaApp.exe"; }

std::wstring WriteScenario(const std::string& text) {
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    std::wstring path = std::wstring(folder) + L"kova_session_bench_" + std::to_wstring(::GetCurrentProcessId()) +
                        L".scenario";
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return path;
}

bool WaitForPipeGone(const std::wstring& name) {
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    for (int i = 0; i < 1000; ++i) {
        if (!::WaitNamedPipeW(path.c_str(), 1) && ::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        ::Sleep(10);
    }
    return false;
}

// A raw client of a stand-in started on a pipe name of its own.
class RawClient {
public:
    bool Start(const std::wstring& scenario) {
        static int instance = 0;
        name_ = L"KovaSessionBench-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++instance);
        std::wstring commandLine = L"\"" + AppPath() + L"\" /Automation /Pipe " + name_ + L" /Scenario \"" +
                                   scenario + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created{};
        // Started as the object starts it: in a process group of its own, with no console, in
        // its own folder.
        const std::wstring folder = WinePathFromUnix(KOVA_APP_DIR);
        int restarts = 0;
        if (!StartProcess(AppPath().c_str(), commandLine, FALSE, CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW,
                          folder.c_str(), startup, created, restarts)) {
            return false;
        }
        process_.Reset(created.hProcess);
        ::CloseHandle(created.hThread);
        std::wstring path = L"\\\\.\\pipe\\" + name_;
        // Opened the moment it exists: looked for again at once, with no pause at all.
        const ULONGLONG giveUp = ::GetTickCount64() + 10000;
        while (!pipe_.IsValid() && ::GetTickCount64() < giveUp) {
            pipe_.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        }
        DWORD mode = PIPE_READMODE_MESSAGE;
        return pipe_.IsValid() && ::SetNamedPipeHandleState(pipe_.Get(), &mode, nullptr, nullptr);
    }
    bool Write(const std::wstring& text) {
        DWORD written = 0;
        return ::WriteFile(pipe_.Get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
                           nullptr) != FALSE;
    }
    std::wstring Read() {
        wchar_t buffer[512];
        DWORD bytes = 0;
        if (!::ReadFile(pipe_.Get(), buffer, sizeof(buffer) - sizeof(wchar_t), &bytes, nullptr)) return {};
        return std::wstring(buffer, bytes / sizeof(wchar_t));
    }
    // Reads until a message that starts with `prefix`; counts the messages read on the way and,
    // with a window, posts each one to it as a new automation string (what the object does).
    bool ReadUntil(const std::wstring& prefix, int* count = nullptr, HWND window = nullptr) {
        for (;;) {
            std::wstring message = Read();
            if (message.empty()) return false;
            if (count) ++*count;
            const bool last = message.compare(0, prefix.size(), prefix) == 0;
            if (window) {
                BSTR text = ::SysAllocString(message.c_str());
                if (!::PostMessageW(window, last ? WM_KOVA_SCAN_COMPLETE : WM_KOVA_ADAPTER_DISCOVERED, 0,
                                    reinterpret_cast<LPARAM>(text))) {
                    ::SysFreeString(text);
                }
            }
            if (last) return true;
        }
    }
    ~RawClient() {
        pipe_.Reset();
        if (process_.IsValid()) ::WaitForSingleObject(process_.Get(), 10000);
    }

private:
    std::wstring name_;
    UniqueHandle process_;
    UniqueHandle pipe_;
};

struct BenchedObject {
    ComObject<CKovaExtensions>* object = nullptr;
    MessageWindow window;
    std::wstring pipeName;

    explicit BenchedObject(const ChannelTimings& timings)
        : pipeName(L"KovaSessionBenchObject-" + std::to_wstring(::GetCurrentProcessId())) {
        // The application that the object launches serves the object's own pipe name.
        ::SetEnvironmentVariableW(L"KOVA_APP_PIPE", pipeName.c_str());
        ComObject<CKovaExtensions>::CreateInstance(&object);
        object->AddRef();
        object->UseSettings(ExtensionsSettings{timings, &RealDisplayApi(), pipeName});
    }
    ~BenchedObject() {
        object->Release();
        WaitForPipeGone(pipeName);
    }
    // Milliseconds from Initialize to WM_KOVA_INITIALIZED; negative on failure.
    double Initialize() {
        double start = NowMs();
        if (object->Initialize(window.HandleAsULong()) != S_SUCCESS) return -1;
        if (!window.WaitFor(WM_KOVA_INITIALIZED, 120000)) return -1;
        return NowMs() - start;
    }
};

// User and kernel time of this process so far, in milliseconds.
double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
    auto ms = [](const FILETIME& time) {
        return static_cast<double>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

void PrintRatio(const char* what, double measured, double floor, double bound, const char* unit) {
    const double ratio = floor > 0 ? measured / floor : 0.0;
    std::printf("%-44s %9.3f %s against %9.3f %s: ratio %.2f (bound %.2f) %s\n", what, measured, unit, floor, unit,
                ratio, bound, ratio <= bound ? "ok" : "ABOVE THE BOUND");
}

}  // namespace

int main() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RegistrySandbox sandbox;
    SetRegistryString(sandbox.MachineRoot(), kUninstallEntry, L"DisplayName", L"Quimbel(R) Kova");
    SetRegistryDword(sandbox.MachineRoot(), kUninstallEntry, L"VersionMajor", 2);
    SetRegistryDword(sandbox.MachineRoot(), kUninstallEntry, L"VersionMinor", 1);
    SetRegistryString(sandbox.MachineRoot(), kUninstallEntry, L"InstallLocation", WinePathFromUnix(KOVA_APP_DIR) + L"\\");
    std::wstring scenario = WriteScenario("generate_adapters=" + std::to_string(kAdapters) + "\n");
    ::SetEnvironmentVariableW(L"KOVA_APP_SCENARIO", scenario.c_str());
    ::SetEnvironmentVariableW(L"KOVA_APP_LOG", nullptr);
    const ChannelTimings product;

    // Each figure and its floor are taken in turns, so that a change of the machine's load
    // during the run falls on both alike; every figure is a median.
    std::vector<double> rawStarts, inits;
    for (int round = 0; round < kRounds; ++round) {
        RawClient raw;
        double start = NowMs();
        if (!raw.Start(scenario) || !raw.Write(L"START:SessionId=1,Hidden=True") || !raw.ReadUntil(L"RESPONSE") ||
            !raw.ReadUntil(L"NOTIFY_KOVAAPPLICATIONSTARTED")) {
            std::printf("raw client: the stand-in did not start\n");
            return 1;
        }
        rawStarts.push_back(NowMs() - start);
        raw.Write(L"SHUTDOWN:SessionId=1");
        raw.ReadUntil(L"RESPONSE");
        BenchedObject session(product);
        inits.push_back(session.Initialize());
        if (inits.back() < 0) {
            std::printf("the object did not initialise\n");
            return 1;
        }
    }

    RawClient raw;
    MessageWindow rawWindow;
    if (!raw.Start(scenario) || !raw.Write(L"START:SessionId=1,Hidden=True") || !raw.ReadUntil(L"RESPONSE") ||
        !raw.ReadUntil(L"NOTIFY_KOVAAPPLICATIONSTARTED")) {
        std::printf("raw client: the stand-in did not start\n");
        return 1;
    }
    BenchedObject session(product);
    if (session.Initialize() < 0) {
        std::printf("the object did not initialise\n");
        return 1;
    }

    std::vector<double> rawStatus, status;
    UniqueBstr key(L"KovaConnectionInUse");
    for (int i = 0; i < 200; ++i) {
        double start = NowMs();
        if (!raw.Write(L"STATUS:SessionId=1") || !raw.ReadUntil(L"RESPONSE")) break;
        rawStatus.push_back(NowMs() - start);
        UniqueBstr value;
        start = NowMs();
        if (session.object->GetHostStatus(key.Get(), value.Receive()) != S_SUCCESS) break;
        status.push_back(NowMs() - start);
    }

    std::vector<double> rawScans, scans;
    int rawMessages = 0;
    size_t discovered = 0;
    LPARAM scanCount = 0;
    for (int round = 0; round < kScans; ++round) {
        rawWindow.Clear();
        rawMessages = 0;
        double start = NowMs();
        raw.Write(L"SCAN:SessionId=1");
        HWND target = rawWindow.Handle();
        std::thread reader([&] { raw.ReadUntil(L"NOTIFY_KOVASCANCOMPLETE", &rawMessages, target); });
        rawWindow.WaitFor(WM_KOVA_SCAN_COMPLETE, 120000);
        rawScans.push_back(NowMs() - start);
        reader.join();

        session.window.Clear();
        start = NowMs();
        if (session.object->StartScanForAdapters() != S_SUCCESS ||
            !session.window.WaitFor(WM_KOVA_SCAN_COMPLETE, 120000)) {
            break;
        }
        scans.push_back(NowMs() - start);
        discovered = session.window.Count(WM_KOVA_ADAPTER_DISCOVERED);
        scanCount = session.window.Last(WM_KOVA_SCAN_COMPLETE)->lParam;
    }
    raw.Write(L"SHUTDOWN:SessionId=1");
    raw.ReadUntil(L"RESPONSE");

    // Idle while initialised: nothing may wake periodically.
    const double before = ProcessCpuMs();
    ::Sleep(10000);
    const double idleCpuMs = ProcessCpuMs() - before;

    const double initMs = Median(inits);
    const double rawStartMs = Median(rawStarts);
    const double scanMs = Median(scans);
    const double rawScanMs = Median(rawScans);
    if (initMs < 0 || status.empty() || discovered == 0) {
        std::printf("the session through the object failed (initialise %.1f ms, %zu status calls, %zu adapters)\n",
                    initMs, status.size(), discovered);
        return 1;
    }
    std::printf("Session through the object against the stand-in, floors measured in this run:\n");
    PrintRatio("GetHostStatus median / raw STATUS round trip", Median(status), Median(rawStatus), 1.5, "ms");
    PrintRatio("Initialize / raw launch+open+START+started", initMs, rawStartMs, 1.1, "ms");
    PrintRatio("1000-adapter scan / raw read-and-post loop", scanMs, rawScanMs, 1.15, "ms");
    std::printf("%-44s %9.3f ms over 10 s (bound 20 ms) %s; the whole run used %.0f ms\n",
                "CPU time while idle and initialised", idleCpuMs,
                idleCpuMs >= 0 && idleCpuMs <= 20 ? "ok" : "ABOVE THE BOUND", ProcessCpuMs());
    std::printf("(scan: %zu WM_KOVA_ADAPTER_DISCOVERED, count %ld; raw loop %d messages)\n", discovered,
                static_cast<long>(scanCount), rawMessages);
    ::DeleteFileW(scenario.c_str());
    ::CoUninitialize();
    return 0;
}
