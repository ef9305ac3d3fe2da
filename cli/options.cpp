#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "cli/exit_status.h"

namespace {

#ifndef KOVA_CLI_VERSION
#define KOVA_CLI_VERSION "0.0.0.0"
#endif

const char kExitCodes[] =
    "Exit codes:\n"
    "  0  success\n"
    "  1  usage error\n"
    "  2  the Kova application is not installed or not supported\n"
    "  3  the component or the Kova application reported a failure (the code is printed)\n"
    "  4  kova's own --timeout ran out (a time-out inside the component is a failure: 3)\n"
    "  5  interrupted (Ctrl+C, Ctrl+Break, console closed); the object was shut down\n";

const char kModeHelp[] = "screen mode: default, internal (localonly), clone, extended, external (externalonly), or a number";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

CLI::Validator ScreenModeValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return ParseScreenMode(text) ? std::string() : "not a screen mode: " + text;
        },
        "MODE");
}

void AddScan(CLI::App& app, CommandOptions& into) {
    auto* scan = app.add_subcommand("scan", "Scan, print each adapter as it is discovered (id, name, media, signal), then the count");
    scan->add_option("--timeout", into.scanTimeout, "how long to wait for the scan's end, in seconds")->check(CLI::NonNegativeNumber);
}

void AddList(CLI::App& app, CommandOptions& into) {
    auto* list = app.add_subcommand("list", "The adapter list, one id a line");
    list->add_flag("--connected", into.connectedOnly, "only the connected adapter");
    list->add_option("--type", into.type, "all, video or audio")
        ->transform(CLI::IsMember({"all", "video", "audio"}, CLI::ignore_case))
        ->capture_default_str();
}

void AddInfo(CLI::App& app, CommandOptions& into) {
    auto* info = app.add_subcommand("info", "The five items of an adapter: Name, Version, State, Media, Signal");
    info->add_option("ID", into.adapterId, "the adapter's id")->required();
}

void AddStatus(CLI::App& app) { app.add_subcommand("status", "Every host-status key"); }

CLI::App* AddConnect(CLI::App& app, CommandOptions& into, const char* description) {
    auto* connect = app.add_subcommand("connect", description);
    connect->add_option("ID", into.adapterId, "the adapter's id (default: the default adapter)");
    connect->add_option("--mode", into.mode, kModeHelp)->check(ScreenModeValidator())->capture_default_str();
    connect->add_option("--source", into.source, "source screen resolution (the component takes only 0)")->capture_default_str();
    connect->add_option("--target", into.target, "target screen resolution (the component takes only 0)")->capture_default_str();
    return connect;
}

void AddScreenMode(CLI::App& app, CommandOptions& into) {
    auto* screenMode = app.add_subcommand("screen-mode", "Set the local screen mode (SetScreenMode only)");
    screenMode->add_option("MODE", into.mode, kModeHelp)->required()->check(ScreenModeValidator());
}

}  // namespace

const char* CliVersion() { return KOVA_CLI_VERSION; }

std::optional<int> ParseScreenMode(const std::string& text) {
    static const std::pair<const char*, int> kNames[] = {
        {"default", 0}, {"internal", 1}, {"localonly", 1}, {"clone", 2},
        {"extended", 3}, {"external", 4}, {"externalonly", 4},
    };
    std::string lower = Lower(text);
    for (const auto& [name, mode] : kNames) {
        if (lower == name) return mode;
    }
    if (text.empty() || text.size() > 10) return std::nullopt;
    size_t start = (text[0] == '-') ? 1 : 0;
    if (start == text.size() || !std::all_of(text.begin() + start, text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    return std::stoi(text);
}

std::unique_ptr<CLI::App> MakeCommandLine(CommandLine& into) {
    auto app = std::make_unique<CLI::App>("kova: the Quimbel Kova Extensions component from the command line", "kova");
    app->footer(kExitCodes);
    app->set_version_flag("--version", std::string("kova ") + KOVA_CLI_VERSION);
    app->require_subcommand(1);
    app->fallthrough();  // the global options may also follow the command

    GlobalOptions& global = into.global;
    app->add_flag("--json", global.json, "one JSON object a line");
    auto* quiet = app->add_flag("-q,--quiet", global.quiet, "only the results and the data");
    app->add_flag("-v,--verbose", global.verbose, "also the session's own steps, and the component's trace log on stderr")
        ->excludes(quiet);
    app->add_option("--log", global.log, "the component's trace log into this file");
    app->add_option("--timeout", global.timeout, "how long kova waits for each outcome, in seconds (0: no limit)")
        ->check(CLI::NonNegativeNumber);
    app->add_option("--dll", global.dll, "create the object from this DLL, without registration");

    CommandOptions& command = into.command;
    app->add_subcommand("version", "The API version, the component's file version and path, and kova's own version");
    app->add_subcommand("check", "Is the Kova application installed, where is it, does it start and answer");
    AddStatus(*app);
    AddScan(*app, command);
    AddList(*app, command);
    AddInfo(*app, command);
    auto* connect = AddConnect(*app, command,
                               "Connect (the default adapter without ID), print the events, stay connected until "
                               "Ctrl+C or --for seconds, then disconnect and shut down");
    connect->add_option("--for", command.forSeconds, "stay connected this many seconds")->check(CLI::NonNegativeNumber);
    app->add_subcommand("shell", "One session for many steps, read from the console or a piped script");
    AddScreenMode(*app, command);
    auto* watch = app->add_subcommand("watch", "Initialise and print every message as it arrives");
    watch->add_option("--for", command.forSeconds, "watch this many seconds (default: until Ctrl+C)")->check(CLI::NonNegativeNumber);
    return app;
}

std::unique_ptr<CLI::App> MakeShellLine(CommandOptions& into) {
    auto app = std::make_unique<CLI::App>("Steps of one session; events are printed as they arrive", "");
    app->require_subcommand(1);
    AddScan(*app, into);
    AddList(*app, into);
    AddInfo(*app, into);
    AddStatus(*app);
    AddConnect(*app, into, "Connect and wait for the outcome; the connection stays until disconnect or quit");
    auto* disconnect = app->add_subcommand("disconnect", "Disconnect (the connected adapter without ID)");
    disconnect->add_option("ID", into.adapterId, "the adapter's id");
    AddScreenMode(*app, into);
    app->add_subcommand("quit", "Shut down and leave");
    app->add_subcommand("help", "This list");
    return app;
}

std::string GivenCommand(CLI::App& app) {
    std::vector<CLI::App*> given = app.get_subcommands();
    return given.empty() ? std::string() : given.back()->get_name();
}

int ReportParseError(CLI::App& app, const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return app.exit(error);  // --help, --help-all, --version
    }
    std::cerr << "kova: " << error.what() << "\n";
    std::vector<std::string> unknown = app.remaining();
    if (!unknown.empty()) std::cerr << "kova: not a command or option: " << unknown.front() << "\n";
    std::cerr << "\n";
    std::vector<CLI::App*> given = app.get_subcommands();
    std::cerr << (given.empty() ? app.help() : given.back()->help());
    return kExitUsage;
}
