// kova: a command-line client of the Quimbel Kova Extensions component, through COM alone.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <iostream>
#include <vector>

#include "base/utf8.h"
#include "cli/commands.h"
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

ExitStatus Run(const CommandLine& line, Output& out) {
    const std::string& name = line.command.name;
    KovaObject object;
    std::wstring cause;
    HRESULT hr = object.Create(WideFromUtf8(line.global.dll), cause);
    if (FAILED(hr)) {
        Result result{name, "create", hr, false};
        result.error = cause;
        out.Print(result);
        return kExitFailure;
    }
    if (name == "version") return RunVersion(object, out);
    if (name == "screen-mode") return RunScreenMode(object, out, line.command, name);

    EventPump pump;
    if (!pump.Ready()) {
        out.Error(L"The callback window could not be created (error " + std::to_wstring(::GetLastError()) + L").");
        return kExitFailure;
    }
    // Declared after the object and the pump: it shuts down before they go.
    ComponentClient client(object, pump, out, line.global.timeout);
    if (name == "check") return RunCheck(client, object);
    if (name == "connect") return RunConnect(client, line.command);
    if (name == "watch") return RunWatch(client, line.command);
    if (name == "shell") return RunShell(client, object);

    ExitStatus status = client.Initialize(name);
    if (status != kExitSuccess) return status;
    if (name == "status") status = StepStatus(client, name);
    if (name == "scan") status = StepScan(client, line.command, name);
    if (name == "list") status = StepList(client, line.command, name);
    if (name == "info") status = StepInfo(client, line.command, name);
    return FirstFailure(status, client.Shutdown());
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
        return ReportParseError(*parser, error);
    }
    line.command.name = GivenCommand(*parser);

    Output out(OutputMode{line.global.json, line.global.quiet, line.global.verbose});
    InstallInterruptHandler();
    SetTraceLog(line.global);
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        out.Error(L"COM could not be initialised (" + WideFromUtf8(HexCode(hr)) + L").");
        return kExitFailure;
    }
    ExitStatus status = kExitFailure;
    try {
        status = Run(line, out);
    } catch (const std::exception& error) {
        // Reached after the client's destructor has shut the object down.
        out.Error(L"Stopped by an unexpected error: " + WideFromUtf8(error.what()));
    }
    ::CoUninitialize();
    if (Interrupted() && status == kExitSuccess) status = kExitInterrupted;
    NoteCleanedUp();
    return status;
}
