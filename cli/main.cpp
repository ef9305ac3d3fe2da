// kova: a command-line client of the Quimbel Kova Extensions component, through COM alone.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <iostream>
#include <vector>

#include "base/file_paths.h"
#include "base/process_elevation.h"
#include "base/trace_settings.h"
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

// The component reads its trace-log settings when the object is created. A FILE named on the
// command line is the user's own choice: it is made a full path here, so that it lands where
// the user stands (the component puts a bare file name into a folder of its own). False when
// the component would refuse the file.
bool SetTraceLog(const GlobalOptions& options, Output& out) {
    if (!options.log.empty()) {
        const std::wstring named = WideFromUtf8(options.log);
        if (!IsTraceLogFileName(named)) {
            out.Error(L"--log " + named + L": the trace log is written only to a file whose name ends in .log.");
            return false;
        }
        const std::wstring full = FullPathOf(named);
        ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", (full.empty() ? named : full).c_str());
    } else if (options.verbose) {
        ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", L"stderr");
    }
    if (options.verbose) ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG_LEVEL", L"debug");
    // An elevated component reads no environment (the unelevated side writes it), this one's
    // neither: only the machine policy can switch its log on.
    if ((!options.log.empty() || options.verbose) && ProcessIsElevated()) {
        out.Error(L"kova runs elevated: the component's trace log follows only the machine policy "
                  L"(HKLM\\SOFTWARE\\Policies\\Quimbel\\KovaExtensions), not --log or --verbose.");
    }
    return true;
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
        result.error = L"The callback window could not be created (error " + std::to_wstring(::GetLastError()) + L").";
        return Failed(kExitFailure, std::move(result));
    }
    // Declared after the object and the pump: it shuts down before they go.
    ComponentClient client(object, pump, out, line.global.timeout);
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

}  // namespace

int main() {
    // First of all: a DLL named without a path comes from the system folder alone, never from
    // kova.exe's own folder (an SDK unpacked in Downloads), the current folder or the PATH.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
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
    if (!SetTraceLog(line.global, out)) return kExitUsage;
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        out.Error(L"COM could not be initialised (" + WideFromUtf8(HexCode(hr)) + L").");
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
