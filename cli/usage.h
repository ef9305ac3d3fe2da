// How kova explains its command line: the usage line of a command, the list of the commands (or
// of the shell's steps) with what each does, and the message of a usage error, which names the
// bad value and what is accepted, or the commands nearest to a mistyped one.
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

// The one sentence for a parse error of `app`, whose commands are called `what` ("command",
// "step"). `unknownWord` is set when the error is a word that is no command: the sentence then
// names the nearest commands ("\"scna\" is not a command; did you mean scan?").
std::string UsageErrorSentence(const CLI::App& app, const CLI::Error& error, const std::string& what,
                               bool& unknownWord);
// kova's failure message (CLI11's failure_message): "kova: <sentence>", then, unless the
// command itself was mistyped, the usage line of the command concerned.
std::string DescribeUsageError(const CLI::App* app, const CLI::Error& error);
// Reports a parse error of the whole command line: --help and --version print and give 0,
// anything else prints the failure message and gives 1.
int ReportParseError(CLI::App& app, const CLI::ParseError& error);
