// `kova shell`: one object and one session for many steps, read a line at a time from the
// console or a piped script; events that arrive between steps are printed as they come.
#include <algorithm>
#include <deque>

#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/line_reader.h"
#include "cli/usage.h"

namespace {

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// The steps (or the one step asked about) as one result: a list in words, an array in JSON.
Outcome StepHelp(const CLI::App& parser, const std::string& only) {
    Result result{"help"};
    Json steps = Json::array();
    std::wstring words = L"Steps, one a line (a line that starts with # is skipped):";
    std::vector<CommandHelp> listed;
    size_t width = 0;
    for (CommandHelp& step : DescribeCommands(parser)) {
        if (!only.empty() && step.name != only) continue;
        width = std::max(width, step.usage.size());
        listed.push_back(std::move(step));
    }
    for (const CommandHelp& step : listed) {
        steps.push_back({{"step", step.name}, {"usage", step.usage}, {"description", step.description}});
        std::wstring usage = WideFromUtf8(step.usage);
        usage.resize(width, L' ');
        words += L"\n  " + usage + L"  " + WideFromUtf8(step.description);
    }
    result.fields["steps"] = steps;
    result.text = words;
    return Succeeded(std::move(result));
}

// A line that is not a step: its outcome, with the sentence that says why.
Outcome NotAStep(const CLI::App& parser, const CLI::Error& error, const std::string& line) {
    const UsageError usage = DescribeParseError(parser, error, "step");
    Result result{"shell", "", S_OK, false};
    result.failedStep = line.substr(0, line.find_first_of(" \t"));
    result.error = WideFromUtf8(usage.sentence);
    if (usage.withUsage) result.error += L" (\"help\" lists the steps)";
    return Failed(kExitUsage, std::move(result));
}

// Runs one line; `quit` is set by the quit step.
Outcome RunLine(ComponentClient& client, KovaObject& object, const std::string& line, bool& quit) {
    CommandOptions options;
    std::unique_ptr<CLI::App> parser = MakeShellLine(options);
    try {
        parser->parse(line, false);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return StepHelp(*parser, GivenCommand(*parser));
        return NotAStep(*parser, error, line.substr(line.find_first_not_of(" \t")));
    }
    const std::string name = GivenCommand(*parser);
    if (name == "quit") {
        quit = true;
        return Succeeded(Result{name});
    }
    if (name == "help") return StepHelp(*parser, "");
    if (name == "status") return StepStatus(client, name);
    if (name == "scan") return StepScan(client, options, name);
    if (name == "list") return StepList(client, options, name);
    if (name == "info") return StepInfo(client, options, name);
    if (name == "connect") return StepConnect(client, options, name);
    if (name == "disconnect") return StepDisconnect(client, options.adapterId, name);
    return RunScreenMode(object, options, name);
}

}  // namespace

Outcome RunShell(ComponentClient& client, KovaObject& object) {
    const std::string command = "shell";
    Outcome initialized = client.Initialize(command);
    if (!initialized.Succeeded()) return initialized;
    Output& out = client.Out();
    LineReader input;
    const std::wstring promptText = L"kova> ";
    bool promptShown = false;
    auto prompt = [&] {
        if (!input.FromConsole() || out.Mode().json) return;
        WriteStream(STD_OUTPUT_HANDLE, promptText);
        promptShown = true;
    };
    // At a console, events that come while the console edits a line wait for the line: printed
    // meanwhile, they would move the line away from where the console draws it. Before the
    // first key they go above the prompt.
    std::deque<KovaEvent> held;
    auto show = [&](const KovaEvent& event) {
        if (input.Reading()) {
            held.push_back(event);
            return;
        }
        if (promptShown && !EraseConsoleLine(STD_OUTPUT_HANDLE, promptText.size())) WriteStream(STD_OUTPUT_HANDLE, L"\n");
        out.Event(event);
        if (promptShown) WriteStream(STD_OUTPUT_HANDLE, promptText);
    };
    auto showHeld = [&] {
        promptShown = false;
        for (; !held.empty(); held.pop_front()) out.Event(held.front());
    };
    // The first failure gives the exit code and the shell's result; a failed step does not end
    // the script.
    Outcome first = Succeeded(Result{command});
    int steps = 0;
    int failures = 0;
    auto record = [&](Outcome outcome) {
        ++steps;
        if (outcome.Succeeded()) return;
        ++failures;
        if (first.Succeeded()) {
            first.status = outcome.status;
            first.result.ok = false;
            first.result.code = outcome.result.code;
            first.result.reason = outcome.result.reason;
            first.result.failedStep = outcome.result.command == command ? outcome.result.failedStep : outcome.result.command;
            first.result.error = outcome.result.error;
            first.result.errorFromComponent = outcome.result.errorFromComponent;
            first.result.shownInWords = true;
        }
    };
    prompt();
    for (bool quit = false, over = false; !quit && !over;) {
        std::vector<HANDLE> waitFor = {input.Ready()};
        if (input.ConsoleInput() && !input.Reading()) waitFor.push_back(input.ConsoleInput());
        WaitEnd end = client.PumpIdle(
            [&](const KovaEvent& event) {
                client.Observe(event);
                show(event);
                return client.ApplicationEnded();
            },
            Deadline::Never(), waitFor);
        if (end == WaitEnd::kInterrupted || client.ApplicationEnded()) {
            const bool onPromptLine = promptShown || input.Reading();
            showHeld();
            if (onPromptLine) WriteStream(STD_OUTPUT_HANDLE, L"\n");
            if (end == WaitEnd::kInterrupted) first = client.Unfinished(command, end, L"the next step");
            break;
        }
        // The first key of a line: the console reads the line from here, after the prompt.
        if (!input.Reading() && input.KeyWaiting()) input.Request();
        bool ended = false;
        for (auto line = input.Take(ended); line && !quit && !over; line = input.Take(ended)) {
            showHeld();
            if (!IsBlank(*line) && line->front() != '#') {
                Outcome step = RunLine(client, object, *line, quit);
                if (step.status == kExitUsage) {
                    out.Error(step.result.error);
                } else if (!quit) {
                    out.Print(step.result);
                }
                record(std::move(step));
                if (Interrupted()) {
                    first = client.Unfinished(command, WaitEnd::kInterrupted, L"the next step");
                    over = true;
                }
            }
            if (!quit && !over) prompt();
        }
        over = over || ended || client.ApplicationEnded();
    }
    if (client.ApplicationEnded()) {
        Result result{command, "", S_OK, false};
        result.error = L"The Kova application ended during the shell.";
        result.fields["application_ended"] = true;
        first = Failed(kExitFailure, std::move(result));
    }
    first.result.fields["steps"] = steps;
    first.result.fields["failures"] = failures;
    return Concluded(std::move(first), client.Shutdown());
}
