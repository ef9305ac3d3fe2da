// KovaApp.exe: a stand-in for the Kova application that serves the automation pipe as a
// scenario file says (docs/kova-app.md).
#include <windows.h>

#include <string>
#include <vector>

#include "base/file_paths.h"
#include "base/utf8.h"
#include "tools/kova_app/app_output.h"
#include "tools/kova_app/install_entry.h"
#include "tools/kova_app/pipe_server.h"
#include "tools/kova_app/request_log.h"
#include "tools/kova_app/command_line.h"
#include "tools/kova_app/scenario.h"
#include "tools/kova_app/usage.h"

namespace {

const wchar_t kDefaultPipeName[] = L"KovaAppCommandPipe";
const DWORD kMaxScenarioBytes = 16 * 1024 * 1024;

std::wstring Environment(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, &value[0], size);
    value.resize(length < size ? length : 0);
    return value;
}

std::wstring OwnFolder() {
    const std::wstring path = ModuleFilePath(nullptr);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool ReadTextFile(const std::wstring& path, std::wstring* text) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxScenarioBytes) return false;
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && (!::ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size())) {
        return false;
    }
    *text = WideFromUtf8(bytes);
    return true;
}

struct Options {
    bool automation = false;
    std::wstring pipeName = kDefaultPipeName;
    bool pipeNameGiven = false;
    std::wstring scenarioPath;
    std::wstring logPath;
};

// False with the problem in `problem` when the command line is not one of the usage (the
// install commands are RunInstallCommand's).
bool ParseOptions(Options* options, std::wstring* problem) {
    std::vector<std::wstring> args;
    if (!CommandArguments(&args)) {
        *problem = L"cannot read the command line";
        return false;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const bool hasValue = i + 1 < args.size() && !args[i + 1].empty();
        if (SameOption(arg, L"/Automation")) {
            options->automation = true;
        } else if (SameOption(arg, L"/Pipe") && hasValue) {
            options->pipeName = args[++i];
            options->pipeNameGiven = true;
        } else if (SameOption(arg, L"/Scenario") && hasValue) {
            options->scenarioPath = args[++i];
        } else if (SameOption(arg, L"/Log") && hasValue) {
            options->logPath = args[++i];
        } else {
            *problem = L"unexpected argument: " + arg;
            return false;
        }
    }
    if (!options->automation) {
        *problem = args.size() > 1 ? L"/Automation is missing" : L"no command given";
        return false;
    }
    return true;
}

bool LoadScenario(const Options& options, Scenario* scenario) {
    std::wstring path = options.scenarioPath;
    bool required = true;
    if (path.empty()) path = Environment(L"KOVA_APP_SCENARIO");
    if (path.empty()) {
        required = false;
        path = OwnFolder() + L"KovaApp.scenario";
    }
    std::wstring text;
    if (!ReadTextFile(path, &text)) {
        if (required) {
            // A path typed on the command line is the typist's to hear about; one from the
            // environment comes with a start on a program's behalf.
            const std::wstring problem = L"cannot read the scenario " + path;
            if (options.scenarioPath.empty()) {
                SayAppLine(problem);
            } else {
                TellCaller(AppStream::kError, problem);
            }
            return false;
        }
        *scenario = DefaultScenario();
        return true;
    }
    std::vector<std::wstring> warnings;
    *scenario = ParseScenario(text, &warnings);
    for (const std::wstring& warning : warnings) SayAppLine(path + L": " + warning);
    return true;
}

}  // namespace

// A desktop program (the windows subsystem), as the Kova application is.
int main() {
    if (AsksForUsage()) {
        ShowUsage(std::wstring(), KovaAppUsage());
        return kExitDone;
    }
    int installExit = kExitDone;
    if (RunInstallCommand(&installExit)) return installExit;
    Options options;
    std::wstring problem;
    if (!ParseOptions(&options, &problem)) {
        ShowUsage(problem, KovaAppUsage());
        return kExitUsage;
    }
    Scenario scenario;
    if (!LoadScenario(options, &scenario)) return kExitUsage;

    std::wstring logPath = options.logPath;
    if (logPath.empty()) logPath = Environment(L"KOVA_APP_LOG");
    if (logPath.empty()) logPath = scenario.logPath;
    RequestLog log;
    if (!logPath.empty() && !log.Open(logPath)) SayAppLine(L"cannot open the log " + logPath);
    if (log.IsOpen()) SendAppLinesTo(&log);

    // A test that lets the component start the application names the pipe in the environment.
    if (!options.pipeNameGiven && !Environment(L"KOVA_APP_PIPE").empty()) options.pipeName = Environment(L"KOVA_APP_PIPE");
    return ServePipe(options.pipeName, scenario, &log);
}
