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
    std::string name;                   // the command given: "scan"
    std::optional<double> scanTimeout;  // scan --timeout; none: the global one
    bool connectedOnly = false;
    std::string type = "all";           // all, video or audio
    std::string adapterId;              // info ID, connect [ID], disconnect [ID]
    int mode = 0;                       // an SM value: --mode and screen-mode take names or numbers
    int source = 0;
    int target = 0;
    std::optional<double> forSeconds;   // connect/watch --for; none: until interrupted
    std::string topic;                  // help COMMAND
};

struct CommandLine {
    GlobalOptions global;
    CommandOptions command;
};

// The whole program's parser, filling `into` as it parses.
std::unique_ptr<CLI::App> MakeCommandLine(CommandLine& into);
// The parser of one `shell` line.
std::unique_ptr<CLI::App> MakeShellLine(CommandOptions& into);

// The name of the command that was parsed (the deepest given), or empty.
std::string GivenCommand(CLI::App& app);

const char* CliVersion();
