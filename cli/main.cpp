// kova: a command-line client of the Quimbel Kova Extensions component, through COM alone.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <iostream>
#include <vector>

#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/usage.h"
#include "cli/interrupt.h"
#include "cli/text.h"

namespace {

// The arguments as UTF-8, whatever the console's code page.
std::vector<std::string> Arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

// The component reads its trace-log settings when the object is created.
void SetTraceLog(const GlobalOptions& options) {
    if (!options.log.empty()) {
        ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", WideFromUtf8(options.log).c_str());
    } else if (options.verbose) {
        ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", L"stderr");
    }
    if (options.verbose) ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG_LEVEL", L"debug");
}

// A failure after this long a wait for the component gets a last line on how to see its steps.
constexpr ULONGLONG kLongWaitMs = 5000;

// The advice for a failure that took a long wait (the application never started, or never
// answered): what the component did meanwhile is in its trace log.
void AdviseOnLongWait(Outcome& outcome, ULONGLONG waitedMs, const GlobalOptions& options) {
    if (outcome.Succeeded() || waitedMs < kLongWaitMs || options.verbose || !options.log.empty()) return;
    outcome.result.advice = L"That took " + std::to_wstring((waitedMs + 500) / 1000) +
                            L" s: kova -v shows the component's steps as they happen, and --log FILE keeps them in a file.";
}

Outcome RunSessionCommand(ComponentClient& client, KovaObject& object, const CommandLine& line) {
    const std::string& name = line.command.name;
    if (name == "check") return RunCheck(client, object);
    if (name == "connect") return RunConnect(client, line.command);
    if (name == "watch") return RunWatch(client, line.command);
    if (name == "shell") return RunShell(client, object);
    return RunSessionStep(client, name, [&]() -> Outcome {
        if (name == "status") return StepStatus(client, name);
        if (name == "scan") return StepScan(client, line.command, name);
        if (name == "list") return StepList(client, line.command, name);
        return StepInfo(client, line.command, name);
    });
}

Outcome RunCommand(const CommandLine& line, Output& out) {
    const std::string& name = line.command.name;
    KovaObject object;
    std::wstring cause;
    HRESULT hr = object.Create(WideFromUtf8(line.global.dll), cause);
    if (FAILED(hr)) {
        Result result{name, "", hr, false};
        result.failedStep = "create";
        result.error = cause;
        return Failed(kExitFailure, std::move(result));
    }
    if (name == "version") return RunVersion(object);
    if (name == "screen-mode") return RunScreenMode(object, line.command, name);

    EventPump pump;
    if (!pump.Ready()) {
        Result result{name, "", S_OK, false};
        result.error = L"The callback window could not be created: CreateWindowExW gives " +
                       SystemCodeInWords(HRESULT_FROM_WIN32(::GetLastError())) + L".";
        return Failed(kExitFailure, std::move(result));
    }
    // Declared after the object and the pump: it shuts down before they go.
    ComponentClient client(object, pump, out, line.global.timeout);
    const ULONGLONG start = ::GetTickCount64();
    Outcome outcome = RunSessionCommand(client, object, line);
    AdviseOnLongWait(outcome, ::GetTickCount64() - start - client.IdleMs(), line.global);
    return outcome;
}

// `kova help [COMMAND]`: what --help prints.
int RunHelp(const CLI::App& parser, const std::string& topic, bool json) {
    const std::vector<const CLI::App*> named =
        parser.get_subcommands([&](const CLI::App* command) { return command->get_name() == topic; });
    if (!topic.empty() && named.empty()) {
        return ReportUsageError(parser, NotACommand(parser, topic, "command"), "help", json);
    }
    std::cout << HelpText(parser, topic);
    return kExitSuccess;
}

}  // namespace

int main() {
    CommandLine line;
    std::unique_ptr<CLI::App> parser = MakeCommandLine(line);
    std::vector<std::string> arguments = Arguments();
    try {
        // CLI11 takes the arguments last first.
        parser->parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
    } catch (const CLI::ParseError& error) {
        return ReportParseError(*parser, error, parser->get_option("--json")->count() > 0);
    }
    line.command.name = GivenCommand(*parser);
    if (line.command.name == "help") return RunHelp(*parser, line.command.topic, line.global.json);

    Output out(OutputMode{line.global.json, line.global.quiet, line.global.verbose});
    InstallInterruptHandler();
    SetTraceLog(line.global);
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        out.Error(L"COM could not be initialised: CoInitializeEx gives " + SystemCodeInWords(hr) + L".");
        return kExitFailure;
    }
    Outcome outcome = Failed(kExitFailure, Result{line.command.name});
    try {
        outcome = RunCommand(line, out);
    } catch (const std::exception& error) {
        // Reached after the client's destructor has shut the object down.
        outcome.result.error = L"Stopped by an unexpected error: " + WideFromUtf8(error.what());
    }
    // The command's own result is the last line.
    out.Finish(outcome.result);
    ExitStatus status = outcome.status;
    ::CoUninitialize();
    if (Interrupted() && status == kExitSuccess) status = kExitInterrupted;
    NoteCleanedUp();
    return status;
}
