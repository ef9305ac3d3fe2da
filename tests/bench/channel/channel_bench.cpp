// Speed of the automation channel, printed in one run:
//   1. the raw round trip of one message pair between two processes,
//   2. one STATUS exchange through the channel with the product's timings,
//   3. adapter-discovered notifications per second through the reader thread.
// The other process is bench_pipe_server, built beside this program.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "automation/automation_channel.h"
#include "base/process_start.h"
#include "base/unique_resource.h"
#include "tests/bench/bench_clock.h"

namespace {

struct Spread {
    double median;
    double p99;
};

Spread SpreadOf(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

std::wstring Directory(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

bool WaitForPipe(const std::wstring& path) {
    for (int i = 0; i < 200; ++i) {
        if (::WaitNamedPipeW(path.c_str(), 1000)) return true;
        ::Sleep(10);
    }
    return false;
}

bool RawRoundTrips(const std::wstring& path, int count, std::vector<double>* samples) {
    if (!WaitForPipe(path)) return false;
    UniqueHandle pipe(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe.IsValid()) return false;
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr)) return false;
    const std::wstring ping = L"PING:" + std::wstring(40, L'p');
    wchar_t buffer[512];
    for (int i = 0; i < count; ++i) {
        const double start = NowMs();
        DWORD bytes = 0;
        if (!::WriteFile(pipe.Get(), ping.data(), static_cast<DWORD>(ping.size() * sizeof(wchar_t)), &bytes, nullptr)) {
            return false;
        }
        if (!::ReadFile(pipe.Get(), buffer, sizeof(buffer), &bytes, nullptr)) return false;
        samples->push_back(NowMs() - start);
    }
    return true;
}

std::atomic<long> g_discovered{0};

void CountDiscoveries(void*, NotificationKind kind, const wchar_t*) {
    if (kind == NK_ADAPTER_DISCOVERED) ++g_discovered;
}

}  // namespace

int wmain() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring pipeName = L"KovaChannelBench-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring pipePath = L"\\\\.\\pipe\\" + pipeName;
    std::wstring commandLine = L"\"" + Directory(self) + L"bench_pipe_server.exe\" " + pipeName + L" 2";

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    int restarts = 0;
    if (!StartProcess(nullptr, commandLine, FALSE, 0, nullptr, startup, process, restarts)) {
        std::printf("cannot start bench_pipe_server (error %lu)\n", ::GetLastError());
        return 1;
    }
    UniqueHandle serverProcess(process.hProcess);
    UniqueHandle serverThread(process.hThread);

    const int rawCount = 5000;
    std::vector<double> raw;
    if (!RawRoundTrips(pipePath, rawCount, &raw)) {
        std::printf("raw round trips failed\n");
        return 1;
    }
    const Spread rawSpread = SpreadOf(raw);
    std::printf("raw pipe round trip (%d, two processes): median %.3f ms, p99 %.3f ms\n", rawCount, rawSpread.median,
                rawSpread.p99);

    // The second session: the channel with the product's timings.
    AutomationChannel channel(&CountDiscoveries, nullptr);
    if (!WaitForPipe(pipePath) || !channel.Pipe().Open(pipeName, &AutomationChannel::OnPipeMessage, &channel, 10000)) {
        std::printf("channel open failed\n");
        return 1;
    }
    const int statusCount = 50;
    std::vector<double> status;
    for (int i = 0; i < statusCount; ++i) {
        HostStatus record;
        const double start = NowMs();
        if (channel.SendStatus(record).result != RE_SUCCESS) {
            std::printf("STATUS exchange failed\n");
            return 1;
        }
        status.push_back(NowMs() - start);
    }
    const Spread statusSpread = SpreadOf(status);
    std::printf("STATUS exchange through the channel (%d, product timings): median %.1f ms, p99 %.1f ms\n",
                statusCount, statusSpread.median, statusSpread.p99);

    const long floodCount = 20000;
    const double floodStart = NowMs();
    if (!channel.Pipe().Write(L"FLOOD:" + std::to_wstring(floodCount))) {
        std::printf("flood request failed\n");
        return 1;
    }
    while (g_discovered < floodCount && NowMs() - floodStart < 60000) ::Sleep(1);
    const double floodMs = NowMs() - floodStart;
    std::printf("adapter-discovered notifications through the reader: %ld in %.0f ms, %.0f per second\n",
                g_discovered.load(), floodMs, g_discovered.load() * 1000.0 / floodMs);

    channel.Pipe().Close();
    ::WaitForSingleObject(serverProcess.Get(), 10000);
    return 0;
}
