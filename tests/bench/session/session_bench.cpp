// Speed of a session through the object against the stand-in Kova application, printed in one
// run (start it by hand under Wine; it is not a test):
//   1. GetHostStatus: the median of 200 calls, beside one polling round of the channel and the
//      raw round trip of a STATUS on the same kind of pipe;
//   2. Initialize to WM_KOVA_INITIALIZED, with the product's timings and with a short pipe retry;
//   3. a scan of 1 000 adapters: discovered messages per second at the window, beside a raw
//      read loop over the same notifications from the stand-in.
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/scoped_bstr.h"
#include "base/scoped_handle.h"
#include "com/com_object.h"
#include "extensions/kova_extensions.h"
#include "tests/support/message_window.h"
#include "tests/support/paths.h"
#include "tests/support/registry_sandbox.h"
#include "tests/bench/bench_clock.h"

namespace {

const wchar_t kUninstallEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuimbelKova";
const wchar_t kPipePath[] = L"\\\\.\\pipe\\KovaAppCommandPipe";
const int kAdapters = 1000;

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
    ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return path;
}

bool WaitForPipeGone() {
    for (int i = 0; i < 1000; ++i) {
        if (!::WaitNamedPipeW(kPipePath, 1) && ::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        ::Sleep(10);
    }
    return false;
}

// A raw client of a stand-in started on a pipe name of its own.
class RawClient {
public:
    bool Start(const std::wstring& scenario) {
        name_ = L"KovaSessionBench-" + std::to_wstring(::GetCurrentProcessId());
        std::wstring commandLine = L"\"" + AppPath() + L"\" /Automation /Pipe " + name_ + L" /Scenario \"" +
                                   scenario + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created{};
        if (!::CreateProcessW(AppPath().c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &created)) {
            return false;
        }
        process_.Reset(created.hProcess);
        ::CloseHandle(created.hThread);
        std::wstring path = L"\\\\.\\pipe\\" + name_;
        for (int i = 0; i < 500 && !pipe_.IsValid(); ++i) {
            if (::WaitNamedPipeW(path.c_str(), 1000)) {
                pipe_.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
            } else {
                ::Sleep(10);
            }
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
    // Reads until a message that starts with `prefix`; counts the messages read on the way.
    bool ReadUntil(const std::wstring& prefix, int* count = nullptr) {
        for (;;) {
            std::wstring message = Read();
            if (message.empty()) return false;
            if (count) ++*count;
            if (message.compare(0, prefix.size(), prefix) == 0) return true;
        }
    }
    ~RawClient() {
        pipe_.Close();
        if (process_.IsValid()) ::WaitForSingleObject(process_.Get(), 10000);
    }

private:
    std::wstring name_;
    ScopedHandle process_;
    ScopedHandle pipe_;
};

struct Session {
    ComObject<CKovaExtensions>* object = nullptr;
    MessageWindow window;

    explicit Session(const ChannelTimings& timings) {
        ComObject<CKovaExtensions>::CreateInstance(&object);
        object->AddRef();
        object->UseSettings(ExtensionsSettings{timings, &RealDisplayApi()});
    }
    ~Session() {
        object->Release();
        WaitForPipeGone();
    }
    // Milliseconds from Initialize to WM_KOVA_INITIALIZED; negative on failure.
    double Initialize() {
        double start = NowMs();
        if (object->Initialize(window.HandleAsULong()) != S_SUCCESS) return -1;
        if (!window.WaitFor(WM_KOVA_INITIALIZED, 120000)) return -1;
        return NowMs() - start;
    }
};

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
    if (!WaitForPipeGone()) {
        std::printf("another program serves %ls\n", kPipePath);
        return 1;
    }
    const ChannelTimings product;

    // Raw pipe: STATUS round trips, then the scan's notifications read as fast as they come.
    std::vector<double> rawStatus;
    double rawScanMs = 0;
    int rawMessages = 0;
    {
        RawClient raw;
        if (!raw.Start(scenario) || !raw.Write(L"START:SessionId=1,Hidden=True") || !raw.ReadUntil(L"RESPONSE") ||
            !raw.ReadUntil(L"NOTIFY_KOVAAPPLICATIONSTARTED")) {
            std::printf("raw client: the stand-in did not start\n");
            return 1;
        }
        for (int i = 0; i < 200; ++i) {
            double start = NowMs();
            if (!raw.Write(L"STATUS:SessionId=1") || !raw.ReadUntil(L"RESPONSE")) break;
            rawStatus.push_back(NowMs() - start);
        }
        double start = NowMs();
        raw.Write(L"SCAN:SessionId=1");
        raw.ReadUntil(L"NOTIFY_KOVASCANCOMPLETE", &rawMessages);
        rawScanMs = NowMs() - start;
        raw.Write(L"SHUTDOWN:SessionId=1");
        raw.ReadUntil(L"RESPONSE");
    }

    double productInitMs = 0;
    double shortRetryInitMs = 0;
    std::vector<double> status;
    double scanMs = 0;
    size_t discovered = 0;
    LPARAM scanCount = 0;
    {
        Session session(product);
        productInitMs = session.Initialize();
        ScopedBstr key(L"KovaConnectionInUse");
        for (int i = 0; i < 200 && productInitMs >= 0; ++i) {
            ScopedBstr value;
            double start = NowMs();
            if (session.object->GetHostStatus(key.Get(), value.Receive()) != S_SUCCESS) break;
            status.push_back(NowMs() - start);
        }
        double start = NowMs();
        if (session.object->StartScanForAdapters() == S_SUCCESS &&
            session.window.WaitFor(WM_KOVA_SCAN_COMPLETE, 120000)) {
            scanMs = NowMs() - start;
            discovered = session.window.Count(WM_KOVA_ADAPTER_DISCOVERED);
            scanCount = session.window.Last(WM_KOVA_SCAN_COMPLETE)->lParam;
        }
    }
    {
        ChannelTimings shortRetry = product;
        shortRetry.pipeRetrySleepMs = 20;
        Session session(shortRetry);
        shortRetryInitMs = session.Initialize();
    }

    std::printf("GetHostStatus (STATUS exchange): median %.2f ms of %zu calls; raw STATUS round trip median %.3f ms\n",
                Median(status), status.size(), Median(rawStatus));
    std::printf("Initialize to WM_KOVA_INITIALIZED: %.1f ms with the product's timings (pipe retry sleep %u ms), "
                "%.1f ms with a 20 ms retry sleep\n",
                productInitMs, product.pipeRetrySleepMs, shortRetryInitMs);
    std::printf("Scan of %d adapters: %zu WM_KOVA_ADAPTER_DISCOVERED (count in WM_KOVA_SCAN_COMPLETE %ld) in "
                "%.1f ms = %.0f messages/s; raw read loop: %d messages in %.1f ms = %.0f messages/s\n",
                kAdapters, discovered, static_cast<long>(scanCount), scanMs,
                scanMs > 0 ? discovered * 1000.0 / scanMs : 0.0, rawMessages, rawScanMs,
                rawScanMs > 0 ? rawMessages * 1000.0 / rawScanMs : 0.0);
    ::DeleteFileW(scenario.c_str());
    ::CoUninitialize();
    return 0;
}
