#include "tests/reliability/chaos_application.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/unique_resource.h"
#include "tests/support/paths.h"

namespace {

const wchar_t kUninstallEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuimbelKova";

// Two audio-video adapters around an audio-only one, and a default adapter.
const char kAdapters[] =
    "adapter=KOVA-7F3A-000001|Living Room TV|3.2.1|Available|AT_AUDIO_VIDEO|-42\n"
    "adapter=KOVA-7F3A-000002|Kitchen Speaker|2.0.4|Available|AT_AUDIO_ONLY|-70\n"
    "adapter=KOVA-7F3A-000003|Meeting Room Display|3.1.0|Available|AT_AUDIO_VIDEO|-61\n"
    "default_adapter=KOVA-7F3A-000001\n";

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

void WriteText(const std::wstring& path, const std::string& text) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (file.IsValid()) ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string ReadText(const std::wstring& path, uint64_t offset) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    std::string text;
    if (!file.IsValid()) return text;
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file.Get(), position, nullptr, FILE_BEGIN)) return text;
    char buffer[8192];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

}  // namespace

ChannelTimings ReliabilityTimings() {
    ChannelTimings timings;
    timings.pipeWaitAttempts = 6;
    timings.pipeWaitMs = 1000;
    timings.pipeRetrySleepMs = 100;
    timings.startResponseMs = 3000;
    timings.startRoundMs = 1500;
    timings.statusResponseMs = 3000;
    timings.shutdownResponseMs = 1000;
    timings.scanResponseMs = 3000;
    timings.scanRoundMs = 1500;
    timings.adapterQueryResponseMs = 3000;
    timings.connectResponseMs = 3000;
    timings.connectRoundMs = 1500;
    timings.shutdownDisconnectMs = 3000;
    timings.workerDisconnectMs = 3000;
    return timings;
}

ChaosApplication::ChaosApplication(const char* program) {
    SetRegistryString(sandbox_.MachineRoot(), kUninstallEntry, L"DisplayName", L"Quimbel(R) Kova");
    SetRegistryDword(sandbox_.MachineRoot(), kUninstallEntry, L"VersionMajor", 2);
    SetRegistryDword(sandbox_.MachineRoot(), kUninstallEntry, L"VersionMinor", 1);
    SetRegistryString(sandbox_.MachineRoot(), kUninstallEntry, L"InstallLocation", WinePathFromUnix(KOVA_APP_DIR) + L"\\");

    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    stem_ = std::wstring(folder) + L"kova_" + std::wstring(program, program + strlen(program)) + L"_" +
            std::to_wstring(::GetCurrentProcessId());
    chaosLog_ = stem_ + L".chaos.log";
    ::DeleteFileW(chaosLog_.c_str());
    ::SetEnvironmentVariableW(L"KOVA_APP_LOG", nullptr);
}

ChaosApplication::~ChaosApplication() {
    ::SetEnvironmentVariableW(L"KOVA_APP_SCENARIO", nullptr);
    ::SetEnvironmentVariableW(L"KOVA_APP_PIPE", nullptr);
    for (const std::wstring& path : scenarios_) ::DeleteFileW(path.c_str());
    ::DeleteFileW(chaosLog_.c_str());
}

std::wstring ChaosApplication::PipeName(int index) const {
    const size_t slash = stem_.find_last_of(L'\\');
    return L"KovaReliability-" + stem_.substr(slash + 1) + (index == 0 ? L"" : L"-" + std::to_wstring(index));
}

void ChaosApplication::PrepareSession(uint64_t seed, const std::string& actions, const std::string& extra,
                                      const std::wstring& pipeName) {
    const ChannelTimings timings = ReliabilityTimings();
    std::ostringstream text;
    text << kAdapters << "notify_delay_ms=5\nshutdown_linger_ms=300\nwait_client_ms=5000\n"
         << "chaos.seed=" << seed << "\nchaos.actions=" << actions << "\n"
         << "chaos.timeout_ms=" << timings.statusResponseMs << "\n"
         << "chaos.timeout_ms.SHUTDOWN=" << timings.shutdownResponseMs << "\n"
         << "chaos.timeout_ms.DISCONNECT=" << timings.workerDisconnectMs << "\n"
         << "chaos.margin_ms=300\nchaos.flood_max=300\n"
         << "chaos.log=" << Narrow(chaosLog_) << "\n"
         << extra;
    std::lock_guard<std::mutex> hold(lock_);
    // A file of its own for every session: a stand-in that starts late still reads a whole one.
    const std::wstring path = stem_ + L"_" + std::to_wstring(scenarios_.size()) + L".scenario";
    WriteText(path, text.str());
    scenarios_.push_back(path);
    ::SetEnvironmentVariableW(L"KOVA_APP_SCENARIO", path.c_str());
    // The application inherits the environment: the pipe name reaches it the same way.
    ::SetEnvironmentVariableW(L"KOVA_APP_PIPE", (pipeName.empty() ? PipeName() : pipeName).c_str());
}

std::vector<std::string> ChaosApplication::ReadChaosLog(uint64_t* offset) const {
    const std::string text = ReadText(chaosLog_, *offset);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line still being written waits for the next read
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    *offset += start;
    return lines;
}

ChaosApplication::Tally ChaosApplication::TallyChaosLog() const {
    Tally tally;
    uint64_t offset = 0;
    for (const std::string& line : ReadChaosLog(&offset)) {
        if (line.compare(0, 5, "seed ") == 0) {
            ++tally.sessions;
            continue;
        }
        const ChaosLine parsed = ParseChaosLine(line);
        if (parsed.action.empty()) continue;
        ++tally.exchanges;
        ++tally.actions[parsed.action];
    }
    return tally;
}

ChaosLine ParseChaosLine(const std::string& line) {
    std::istringstream words(line);
    std::string number;
    std::string at;
    ChaosLine parsed;
    if (!(words >> number >> parsed.word >> parsed.action >> at) || at.compare(0, 3, "at=") != 0) return ChaosLine{};
    parsed.readAt = std::strtoull(at.c_str() + 3, nullptr, 10);
    return parsed;
}
