// The stand-in application in its chaos mode, installed as the component finds it: its
// Uninstall entry in the process's registry sandbox, a scenario file for each session (handed
// to the next launch through the environment) and one chaos log for the whole run, into which
// every stand-in of the run writes its decisions.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "automation/channel_timings.h"
#include "tests/support/registry_sandbox.h"

// Short time-outs, so a silent application costs a test seconds, not minutes.
ChannelTimings ReliabilityTimings();

class ChaosApplication {
public:
    explicit ChaosApplication(const char* program);
    ~ChaosApplication();
    ChaosApplication(const ChaosApplication&) = delete;
    ChaosApplication& operator=(const ChaosApplication&) = delete;

    // The scenario of the next launched stand-in: chaos with this seed among `actions` (a
    // chaos.actions value), plus `extra` scenario lines; it serves the pipe `pipeName` (the
    // run's own unless given).
    void PrepareSession(uint64_t seed, const std::string& actions, const std::string& extra = std::string(),
                        const std::wstring& pipeName = std::wstring());

    // A pipe name of this run's own, so runs never meet another program's stand-in; `index`
    // gives further names, for objects that run side by side.
    std::wstring PipeName(int index = 0) const;

    // The chaos log's lines from byte `offset` on; `offset` moves past them.
    std::vector<std::string> ReadChaosLog(uint64_t* offset) const;

    struct Tally {
        uint64_t sessions = 0;   // stand-ins that served a client
        uint64_t exchanges = 0;  // requests they read
        std::map<std::string, uint64_t> actions;
    };
    Tally TallyChaosLog() const;

private:
    RegistrySandbox sandbox_;
    std::wstring stem_;
    std::wstring chaosLog_;
    std::mutex lock_;
    std::vector<std::wstring> scenarios_;
};

// Words of a chaos log line "<n> <WORD> <action> at=<ms>[ <detail>]"; empty for other lines.
struct ChaosLine {
    std::string word;
    std::string action;
    uint64_t readAt = 0;  // GetTickCount64 when the stand-in read the request
};
ChaosLine ParseChaosLine(const std::string& line);
