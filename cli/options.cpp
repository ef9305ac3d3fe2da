#include "cli/options.h"

#include <cmath>
#include <map>

#include "cli/usage.h"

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

const char kModeHelp[] =
    "screen mode: default, internal (localonly), clone, extended, external (externalonly), invalid, or its number 0 to 5";
const char kModesAccepted[] = "default, internal, localonly, clone, extended, external, externalonly, invalid, or 0 to 5";

// The SM values by name, as the type library names them (and the shorter names of the docs).
const std::map<std::string, int>& ScreenModes() {
    static const std::map<std::string, int> modes = {
        {"default", 0}, {"internal", 1}, {"localonly", 1}, {"clone", 2},
        {"extended", 3}, {"external", 4}, {"externalonly", 4}, {"invalid", 5},
    };
    return modes;
}

// CLI11's own check or transform, with a message that names the bad value and what is accepted
// instead of the check's inner workings.
CLI::Validator Explained(CLI::Validator inner, std::string what, std::string accepted) {
    return CLI::Validator(
        [inner, what, accepted](std::string& text) -> std::string {
            const std::string given = text;
            if (inner(text).empty()) return {};
            return "\"" + given + "\" is not " + what + ": use " + accepted;
        },
        "");
}

// A number of seconds, 0 or more.
CLI::Validator Seconds() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value)) {
                return "\"" + text + "\" is not a number of seconds: use 0 or more, for instance 2.5";
            }
            if (value < 0) return "\"" + text + "\" is negative: use 0 seconds or more";
            return {};
        },
        "");
}

CLI::Validator WholeNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            long long value = 0;
            if (CLI::detail::lexical_cast(text, value) && value >= INT32_MIN && value <= INT32_MAX) return {};
            return "\"" + text + "\" is not a whole number";
        },
        "");
}

CLI::Option* AddScreenMode(CLI::App& app, const char* name, int& into) {
    return app.add_option(name, into, kModeHelp)
        ->transform(Explained(CLI::CheckedTransformer(ScreenModes(), CLI::ignore_case), "a screen mode", kModesAccepted))
        ->type_name("MODE");
}

void AddScan(CLI::App& app, CommandOptions& into) {
    auto* scan = app.add_subcommand("scan", "Scan, print each adapter as it is discovered (id, name, media, signal), then the count");
    scan->add_option("--timeout", into.scanTimeout, "how long to wait for the scan's end, in seconds")
        ->check(Seconds())
        ->type_name("S");
}

void AddList(CLI::App& app, CommandOptions& into) {
    auto* list = app.add_subcommand("list", "The adapter list, one id a line (it says when the list may be cut)");
    list->add_flag("--connected", into.connectedOnly, "only the connected adapter");
    list->add_option("--type", into.type, "all, video or audio")
        ->transform(Explained(CLI::IsMember({"all", "video", "audio"}, CLI::ignore_case), "a type", "all, video or audio"))
        ->type_name("all|video|audio")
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
    AddScreenMode(*connect, "--mode", into.mode)->default_str("default");
    for (auto [name, value] : {std::pair{"--source", &into.source}, std::pair{"--target", &into.target}}) {
        connect->add_option(name, *value, std::string(name + 2) + " screen resolution (the component takes only 0)")
            ->check(WholeNumber())
            ->type_name("N")
            ->capture_default_str();
    }
    return connect;
}

void AddScreenMode(CLI::App& app, CommandOptions& into) {
    auto* screenMode = app.add_subcommand("screen-mode", "Set the local screen mode (SetScreenMode only)");
    AddScreenMode(*screenMode, "MODE", into.mode)->required();
}

void AddFor(CLI::App& command, CommandOptions& into, const char* description) {
    command.add_option("--for", into.forSeconds, description)->check(Seconds())->type_name("S");
}

}  // namespace

const char* CliVersion() { return KOVA_CLI_VERSION; }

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
    app->add_option("--log", global.log, "the component's trace log into this file")->type_name("FILE");
    app->add_option("--timeout", global.timeout, "how long kova waits for each outcome, in seconds (0: no limit)")
        ->check(Seconds())
        ->type_name("S");
    app->add_option("--dll", global.dll, "create the object from this DLL, without registration")->type_name("PATH");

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
    AddFor(*connect, command, "stay connected this many seconds (0: disconnect at once)");
    app->add_subcommand("shell", "One session for many steps, read from the console or a piped script");
    AddScreenMode(*app, command);
    auto* watch = app->add_subcommand("watch", "Initialise and print every message as it arrives");
    AddFor(*watch, command, "watch this many seconds (default: until Ctrl+C)");
    auto* help = app->add_subcommand("help", "This help, or a command's (the same as kova COMMAND --help)");
    help->add_option("COMMAND", command.topic, "the command to describe");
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
    app->add_subcommand("help", "List the steps");
    return app;
}

std::string GivenCommand(CLI::App& app) {
    std::vector<CLI::App*> given = app.get_subcommands();
    return given.empty() ? std::string() : given.back()->get_name();
}
