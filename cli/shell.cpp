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
ExitStatus RunLine(KovaSession& session, KovaObject& object, const std::string& line, bool& quit) {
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
        session.Out().Error(WideFromUtf8(std::string(error.what()) + (unknown.empty() ? "" : ": " + unknown.front()) +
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
    if (name == "status") return StepStatus(session, name);
    if (name == "scan") return StepScan(session, options, name);
    if (name == "list") return StepList(session, options, name);
    if (name == "info") return StepInfo(session, options, name);
    if (name == "connect") return StepConnect(session, options, name);
    if (name == "disconnect") return StepDisconnect(session, options.adapterId, name);
    if (name == "screen-mode") return RunScreenMode(object, session.Out(), options, name);
    return kExitUsage;
}

}  // namespace

ExitStatus RunShell(KovaSession& session, KovaObject& object) {
    ExitStatus status = session.Initialize("shell");
    if (status != kExitSuccess) return status;
    LineReader input;
    auto prompt = [&] {
        if (input.FromConsole() && !session.Out().Mode().json) WriteStream(STD_OUTPUT_HANDLE, L"kova> ");
    };
    prompt();
    for (bool quit = false; !quit;) {
        WaitEnd end = session.Pump().Pump(
            [&](const KovaEvent& event) {
                session.Observe(event);
                session.Out().Event(event);
                return false;
            },
            Deadline::Never(), input.Ready());
        if (end == WaitEnd::kInterrupted) return session.ReportUnfinished("shell", end, L"the next step");
        bool ended = false;
        for (auto line = input.Take(ended); line && !quit; line = input.Take(ended)) {
            if (!IsBlank(*line) && line->front() != '#') {
                // A failed step does not end the script; the first failure gives the exit code.
                ExitStatus step = RunLine(session, object, *line, quit);
                status = FirstFailure(status, step);
                if (step == kExitInterrupted || Interrupted()) return kExitInterrupted;
            }
            if (!quit) prompt();
        }
        if (ended) break;
    }
    return FirstFailure(status, session.Shutdown());
}
