// `kova shell`: one object and one session for many steps, read a line at a time from the
// console or a piped script; events that arrive between steps are printed as they come.
#include <iostream>

#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/line_reader.h"

namespace {

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Runs one line; `quit` is set by the quit step.
ExitStatus RunLine(ComponentClient& client, KovaObject& object, const std::string& line, bool& quit) {
    CommandOptions options;
    std::unique_ptr<CLI::App> parser = MakeShellLine(options);
    try {
        parser->parse(line, false);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            std::cout << parser->help() << std::flush;
            return kExitSuccess;
        }
        std::vector<std::string> unknown = parser->remaining();
        client.Out().Error(WideFromUtf8(std::string(error.what()) + (unknown.empty() ? "" : ": " + unknown.front()) +
                                         "; \"help\" lists the steps"));
        return kExitUsage;
    }
    std::string name = GivenCommand(*parser);
    if (name == "quit") {
        quit = true;
        return kExitSuccess;
    }
    if (name == "help") {
        std::cout << parser->help() << std::flush;
        return kExitSuccess;
    }
    if (name == "status") return StepStatus(client, name);
    if (name == "scan") return StepScan(client, options, name);
    if (name == "list") return StepList(client, options, name);
    if (name == "info") return StepInfo(client, options, name);
    if (name == "connect") return StepConnect(client, options, name);
    if (name == "disconnect") return StepDisconnect(client, options.adapterId, name);
    if (name == "screen-mode") return RunScreenMode(object, client.Out(), options, name);
    return kExitUsage;
}

}  // namespace

ExitStatus RunShell(ComponentClient& client, KovaObject& object) {
    ExitStatus status = client.Initialize("shell");
    if (status != kExitSuccess) return status;
    LineReader input;
    auto prompt = [&] {
        if (input.FromConsole() && !client.Out().Mode().json) WriteStream(STD_OUTPUT_HANDLE, L"kova> ");
    };
    prompt();
    for (bool quit = false; !quit;) {
        WaitEnd end = client.Pump().Pump(
            [&](const KovaEvent& event) {
                client.Observe(event);
                client.Out().Event(event);
                return false;
            },
            Deadline::Never(), input.Ready());
        if (end == WaitEnd::kInterrupted) return client.ReportUnfinished("shell", end, L"the next step");
        bool ended = false;
        for (auto line = input.Take(ended); line && !quit; line = input.Take(ended)) {
            if (!IsBlank(*line) && line->front() != '#') {
                // A failed step does not end the script; the first failure gives the exit code.
                ExitStatus step = RunLine(client, object, *line, quit);
                status = FirstFailure(status, step);
                if (step == kExitInterrupted || Interrupted()) return kExitInterrupted;
            }
            if (!quit) prompt();
        }
        if (ended) break;
    }
    return FirstFailure(status, client.Shutdown());
}
