// The chaos mode of the stand-in application: for each request it picks, from a generator seeded
// by (seed, request number), how to misbehave, so a run repeats exactly for the same seed and
// the same requests. Free of Windows headers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

enum class ChaosAction {
    Correct,          // the answer a well-behaved application gives
    WrongType,        // a request word in place of the RESPONSE
    Garbage,          // text that is no message at all
    Oversized,        // the RESPONSE padded beyond what the client reads at once
    OddBytes,         // the RESPONSE with an odd number of bytes
    TwoResponses,     // the RESPONSE twice
    ForeignResponse,  // a RESPONSE that belongs to another request
    ErrorToken,       // an error RESPONSE with random tokens
    NotifyFlood,      // the answer, then a flood of notifications of every kind, out of order
    Silent,           // no answer at all
    BeforeTimeout,    // the answer just before the client's time-out
    AfterTimeout,     // the answer just after it
    ClosePipe,        // the pipe closed instead of an answer
    Exit,             // the process ends instead of answering
};
constexpr int kChaosActionCount = static_cast<int>(ChaosAction::Exit) + 1;

// The name used in `chaos.actions` and in the chaos log, such as "notify_flood".
const wchar_t* ChaosActionName(ChaosAction action);
bool ChaosActionFromName(const std::wstring& name, ChaosAction* action);

struct ChaosSettings {
    bool enabled = false;  // a chaos.seed was given
    uint64_t seed = 0;
    // The actions to choose among, each with its weight; empty: every action, weight 1.
    std::vector<std::pair<ChaosAction, uint32_t>> actions;
    // The client's response time-out, so the answers "just before" and "just after" it fall
    // right; per request word (upper case) where one is given.
    uint32_t timeoutMs = 60000;
    std::map<std::wstring, uint32_t> timeouts;
    // How far before or after the time-out those answers come.
    uint32_t marginMs = 300;
    // Most notifications of one flood.
    uint32_t floodMax = 300;
    std::wstring logPath;

    uint32_t TimeoutFor(const std::wstring& word) const;
};

// Reads one `chaos.<name>=<value>` key of a scenario. False, with `warning` set, when the key or
// its value cannot be used.
bool ReadChaosKey(const std::wstring& name, const std::wstring& value, ChaosSettings* settings,
                  std::wstring* warning);

// A small, fast generator (SplitMix64): the same seed gives the same numbers on every machine.
class ChaosRandom {
public:
    explicit ChaosRandom(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    // Uniform in [0, bound); 0 when bound is 0.
    uint32_t Below(uint32_t bound);

private:
    uint64_t state_;
};

struct ChaosDecision {
    ChaosAction action;
    ChaosRandom random;  // for the details of the action, such as the garbage text
};

// The decision for the request with this number (counted from 1 over all requests).
ChaosDecision DecideChaos(const ChaosSettings& settings, uint64_t requestNumber);
