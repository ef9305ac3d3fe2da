#include "cli/usage.h"

#include <iostream>

#include "cli/exit_status.h"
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

std::string UsageErrorSentence(const CLI::App& app, const CLI::Error& error, const std::string& what,
                               bool& unknownWord) {
    const std::string word = UnknownWord(app);
    unknownWord = !word.empty();
    const std::vector<std::string> names = CommandNames(app);
    if (unknownWord) {
        std::vector<std::string> nearest = NearestNames(word, names);
        if (!nearest.empty()) return "\"" + word + "\" is not a " + what + "; did you mean " + Listed(nearest, "or") + "?";
        return "\"" + word + "\" is not a " + what + ": use " + Listed(names, "or");
    }
    if (app.get_subcommands().empty() && app.remaining().empty()) return "name a " + what + ": " + Listed(names, "or");
    return error.what();
}

std::string DescribeUsageError(const CLI::App* app, const CLI::Error& error) {
    bool unknownWord = false;
    std::string text = "kova: " + UsageErrorSentence(*app, error, "command", unknownWord) + "\n";
    if (unknownWord) return text;
    const std::vector<CLI::App*> given = app->get_subcommands();
    if (given.empty()) {
        return text + "Usage: kova [global options] COMMAND [arguments]  (kova --help lists them)\n";
    }
    const CLI::App& command = *given.back();
    return text + "Usage: kova [global options] " + CommandUsage(command) + "  (kova " + command.get_name() +
           " --help tells more)\n";
}

int ReportParseError(CLI::App& app, const CLI::ParseError& error) {
    const bool asked = error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success);
    app.exit(error, std::cout, std::cerr);  // --help, --version; else the failure message
    return asked ? kExitSuccess : kExitUsage;
}
