// kova's command line: the global options, the commands with their own options and the help
// (CLI11), and the shorter command set that `shell` reads a line at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

struct GlobalOptions {
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    std::string log;         // QUIMBEL_KOVA_LOG for the component
    double timeout = 0;      // each wait for an outcome; 0: no bound of kova's own
    std::string dll;         // create the object from this DLL instead of by ProgID
};

struct CommandOptions {
    std::string name;        // the command given: "scan"
    double scanTimeout = -1; // scan --timeout; -1: the global one
    bool connectedOnly = false;
    std::string type = "all";
    std::string adapterId;   // info ID, connect [ID], disconnect [ID]
    std::string mode = "default";
    int source = 0;
    int target = 0;
    double forSeconds = -1;  // connect/watch --for; -1: until interrupted
};

struct CommandLine {
    GlobalOptions global;
    CommandOptions command;
};

// The whole program's parser, filling `into` as it parses.
std::unique_ptr<CLI::App> MakeCommandLine(CommandLine& into);
// The parser of one `shell` line.
std::unique_ptr<CLI::App> MakeShellLine(CommandOptions& into);

// The screen mode of a name (default, internal or localonly, clone, extended, external or
// externalonly, any letter case) or a number.
std::optional<int> ParseScreenMode(const std::string& text);

// The name of the command that was parsed (the deepest given), or empty.
std::string GivenCommand(CLI::App& app);
// Reports a parse error as kova does: --help and --version print and give 0, anything else
// prints the error and the usage of the command concerned and gives 1.
int ReportParseError(CLI::App& app, const CLI::ParseError& error);

const char* CliVersion();
