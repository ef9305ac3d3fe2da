/*
 * Gives each kova test its own registry entry, scenario file and request log, and turns kova's
 * output into values that a test can compare. The paths travel through this process's environment
 * variables, so SetUp and UseScenario have to run before the kova run that should see them. A test
 * may change the scenario between runs, while the log path stays the same until TearDown.
 */
#include "tests/cli/kova_cli_fixture.h"

#include <fstream>

#include "tests/support/paths.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/trace_capture.h"

using nlohmann::json;

const wchar_t kUninstallEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuimbelKova";

const char kThreeAdapters[] =
    "adapter=KOVA-7F3A-000001|Living Room TV|3.2.1|Available|AT_AUDIO_VIDEO|-42\n"
    "adapter=KOVA-7F3A-000002|Meeting Room Display|3.1.0|Available|AT_AUDIO_VIDEO|-61\n"
    "adapter=KOVA-7F3A-000003|Kitchen Speaker|2.0.4|Available|AT_AUDIO_ONLY|-70\n"
    "default_adapter=KOVA-7F3A-000001\n"
    "shutdown_linger_ms=2000\n";

std::wstring TempPath(const wchar_t* suffix) { return UniqueTempPath(L"kova_cli", suffix); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Cuts each wchar_t down to one char with no conversion, so only ASCII text comes through intact.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::vector<std::string> Events(const std::vector<json>& lines) {
    std::vector<std::string> events;
    for (const json& line : lines) {
        if (line.value("type", "") != "event") continue;
        // An event line must carry a string "event": the const operator[] does not insert a
        // missing key, and get throws on another type.
        std::string event = line["event"].get<std::string>();
        if (line.contains("adapter")) event += ":" + line["adapter"].get<std::string>();
        events.push_back(event);
    }
    return events;
}

json ResultOf(const std::vector<json>& lines, const std::string& command, const std::string& step) {
    for (const json& line : lines) {
        // A missing "step" reads as "", so an empty `step` skips the result lines that name one.
        if (line.value("type", "") == "result" && line.value("command", "") == command && line.value("step", "") == step) {
            return line;
        }
    }
    std::string printed;
    for (const json& line : lines) printed += "\n  " + line.dump();
    ADD_FAILURE() << "no result line for " << command << " " << step << " among:" << printed;
    return json::object();
}

void KovaCliTest::SetUp() {
    InstallApplication();
    logPath_ = TempPath(L".log");
    ::SetEnvironmentVariableW(L"KOVA_APP_LOG", logPath_.c_str());
    UseScenario(kThreeAdapters);
}

// The variables belong to the whole test process and would reach later tests if left set.
void KovaCliTest::TearDown() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallEntry);
    ::SetEnvironmentVariableW(L"KOVA_APP_LOG", nullptr);
    ::SetEnvironmentVariableW(L"KOVA_APP_SCENARIO", nullptr);
    ::DeleteFileW(logPath_.c_str());
    ::DeleteFileW(scenarioPath_.c_str());
}

void KovaCliTest::InstallApplication() {
    SetRegistryString(HKEY_LOCAL_MACHINE, kUninstallEntry, L"DisplayName", L"Quimbel(R) Kova");
    SetRegistryDword(HKEY_LOCAL_MACHINE, kUninstallEntry, L"VersionMajor", 2);
    SetRegistryDword(HKEY_LOCAL_MACHINE, kUninstallEntry, L"VersionMinor", 1);
    SetRegistryString(HKEY_LOCAL_MACHINE, kUninstallEntry, L"InstallLocation", WinePathFromUnix(KOVA_APP_DIR) + L"\\");
}

void KovaCliTest::UseScenario(const std::string& text) {
    if (!scenarioPath_.empty()) ::DeleteFileW(scenarioPath_.c_str());
    scenarioPath_ = TempPath(L".scenario");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // kova can be started on it.
    std::ofstream(scenarioPath_.c_str(), std::ios::binary) << text;
    ::SetEnvironmentVariableW(L"KOVA_APP_SCENARIO", scenarioPath_.c_str());
}

std::vector<std::string> KovaCliTest::Requests() const {
    std::vector<std::string> words;
    std::ifstream log(logPath_.c_str(), std::ios::binary);
    // "SCAN:x" gives "SCAN"; without a colon, find returns npos and substr keeps the whole line. A
    // log that was never created gives an empty list.
    for (std::string line; std::getline(log, line);) words.push_back(line.substr(0, line.find(':')));
    return words;
}

KovaResult KovaCliTest::Kova(const std::wstring& arguments, const std::string& input) {
    return RunKova(DllArgument() + L" " + arguments, input);
}
