// How kova explains its command line: the usage line of a command, the list of the commands (or
// of the shell's steps) with what each does, the help, and the message of a usage error, which
// names the bad value and what is accepted, or the commands or options nearest to a mistyped one.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

struct CommandHelp {
    std::string name;         // "connect"
    std::string usage;        // "connect [ID] [--mode MODE] [--source N] [--target N]"
    std::string description;  // what it does
};

std::string CommandUsage(const CLI::App& command);
// Every command of `app` in the order they were added.
std::vector<CommandHelp> DescribeCommands(const CLI::App& app);

// What a usage error comes to: one sentence, and whether the usage line of the command
// concerned should follow it (not after a mistyped command or option that has a nearest one).
struct UsageError {
    std::string sentence;
    bool withUsage = true;
};

// The usage error of a parse error of `app`, whose commands are called `what` ("command",
// "step"): a word that is no command names the nearest commands ("\"scna\" is not a command;
// did you mean scan?"), an option that no command has names the nearest options ("\"--jsn\" is
// not an option; did you mean --json?").
UsageError DescribeParseError(const CLI::App& app, const CLI::Error& error, const std::string& what);
// A word that should be a command and is not one: the nearest commands, or all of them.
UsageError NotACommand(const CLI::App& app, const std::string& word, const std::string& what);

// The help of kova (empty `command`) or of one of its commands, as --help prints it.
std::string HelpText(const CLI::App& app, const std::string& command);

// Reports a parse error of the whole command line: --help and --version print and give 0,
// anything else prints the usage error on standard error (and with --json its result line on
// standard output) and gives 1.
int ReportParseError(CLI::App& app, const CLI::ParseError& error, bool json);
// Reports a usage error found after the parse (of the command `command`, empty for none).
int ReportUsageError(const CLI::App& app, const UsageError& usage, const std::string& command, bool json);
