#include "cli/usage.h"

#include <iostream>

#include "base/utf8.h"
#include "cli/exit_status.h"
#include "cli/output.h"
#include "cli/suggestions.h"

namespace {

std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    return names;
}

// "a, b or c"
std::string Listed(const std::vector<std::string>& names, const std::string& last) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " " + last + " " : ", ";
        text += names[i];
    }
    return text;
}

// The first argument that is no option and that no command took.
std::string UnknownWord(const CLI::App& app) {
    if (!app.get_subcommands().empty()) return {};
    for (const std::string& argument : app.remaining()) {
        if (!argument.empty() && argument[0] != '-') return argument;
    }
    return {};
}

// The first argument left over that looks like an option, without a value joined to it.
std::string UnknownOption(const CLI::App& app) {
    for (const std::string& argument : app.remaining(true)) {
        if (argument.size() < 2 || argument[0] != '-' || argument == "--") continue;
        return argument.substr(0, argument.find('='));
    }
    return {};
}

// The command that the error concerns: the deepest one given.
const CLI::App* DeepestCommand(const CLI::App& app) {
    const CLI::App* command = &app;
    for (std::vector<CLI::App*> given = command->get_subcommands(); !given.empty(); given = command->get_subcommands()) {
        command = given.back();
    }
    return command;
}

// The long option names that `command` takes, without their dashes, with those of the commands
// above it that hand their options down (kova's global options follow a command too).
std::vector<std::string> OptionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::App* app = &command; app; app = app->get_parent()) {
        for (const CLI::Option* option : app->get_options()) {
            for (const std::string& name : option->get_lnames()) names.push_back(name);
        }
        if (!app->get_fallthrough()) break;
    }
    return names;
}

std::string UsageLine(const CLI::App& app) {
    const std::vector<CLI::App*> given = app.get_subcommands();
    if (given.empty()) return "kova [global options] COMMAND [arguments]  (kova --help lists them)";
    const CLI::App& command = *given.back();
    return "kova [global options] " + CommandUsage(command) + "  (kova " + command.get_name() + " --help tells more)";
}

}  // namespace

std::string CommandUsage(const CLI::App& command) {
    std::string usage = command.get_name();
    for (const CLI::Option* option : command.get_options()) {
        if (option == command.get_help_ptr()) continue;
        std::string item = option->get_name(option->get_positional());
        const std::string type = option->get_type_name();
        if (!option->get_positional() && !type.empty()) item += " " + type;
        usage += " " + (option->get_required() ? item : "[" + item + "]");
    }
    return usage;
}

std::vector<CommandHelp> DescribeCommands(const CLI::App& app) {
    std::vector<CommandHelp> commands;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        commands.push_back({command->get_name(), CommandUsage(*command), command->get_description()});
    }
    return commands;
}

UsageError NotACommand(const CLI::App& app, const std::string& word, const std::string& what) {
    const std::vector<std::string> names = CommandNames(app);
    const std::vector<std::string> nearest = NearestNames(word, names);
    if (!nearest.empty()) return {"\"" + word + "\" is not a " + what + "; did you mean " + Listed(nearest, "or") + "?", false};
    return {"\"" + word + "\" is not a " + what + ": use " + Listed(names, "or"), false};
}

UsageError DescribeParseError(const CLI::App& app, const CLI::Error& error, const std::string& what) {
    const std::string word = UnknownWord(app);
    if (!word.empty()) return NotACommand(app, word, what);
    const std::string option = UnknownOption(app);
    if (!option.empty()) {
        // Compared without the dashes: "-x" is near no option, "--jsn" near --json.
        const std::string bare = option.substr(option.find_first_not_of('-'));
        std::vector<std::string> nearest;
        if (bare.size() >= 2) nearest = NearestNames(bare, OptionNames(*DeepestCommand(app)));
        for (std::string& name : nearest) name = "--" + name;
        const std::string sentence = "\"" + option + "\" is not an option";
        if (!nearest.empty()) return {sentence + "; did you mean " + Listed(nearest, "or") + "?", false};
        return {sentence, true};
    }
    if (app.get_subcommands().empty() && app.remaining().empty()) {
        return {"name a " + what + ": " + Listed(CommandNames(app), "or"), true};
    }
    return {error.what(), true};
}

std::string HelpText(const CLI::App& app, const std::string& command) {
    // The formatter itself: App::help of a parsed command line would describe the command given
    // (here: help).
    const auto formatter = app.get_formatter();
    if (command.empty()) return formatter->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    const CLI::App* subcommand = app.get_subcommand(command);
    return formatter->make_help(subcommand, app.get_name() + " " + command, CLI::AppFormatMode::Normal);
}

int ReportUsageError(const CLI::App& app, const UsageError& usage, const std::string& command, bool json) {
    std::string text = "kova: " + usage.sentence + "\n";
    const std::string usageLine = UsageLine(app);
    if (usage.withUsage) text += "Usage: " + usageLine + "\n";
    WriteStream(STD_ERROR_HANDLE, WideFromUtf8(text));
    if (json) {
        // The run's result line, as every run ends with one.
        Output out(OutputMode{true, false, false});
        Result result{command, "", S_OK, false};
        result.failedStep = "usage";
        result.fields["usage_error"] = true;
        result.fields["usage"] = usageLine;
        result.error = WideFromUtf8(usage.sentence);
        out.Finish(result);
    }
    return kExitUsage;
}

int ReportParseError(CLI::App& app, const CLI::ParseError& error, bool json) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        app.exit(error, std::cout, std::cerr);  // --help, --version
        return kExitSuccess;
    }
    const CLI::App* given = DeepestCommand(app);
    return ReportUsageError(app, DescribeParseError(app, error, "command"), given == &app ? "" : given->get_name(), json);
}
