// One run of a reliability program: its options (how long, which seed), the failures of the
// invariants it checks, and the figures it prints at the end for tools/run-soak.sh.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct RunOptions {
    std::string program;
    uint64_t seed = 0;
    double seconds = 0;
    // Do everything but call the component: the heap checker's baseline.
    bool baseline = false;
};

// Reads --seconds, --seed and --baseline; a seed of 0 or none takes one from the clock. Exits
// the process on a usage error.
RunOptions ParseRunOptions(const char* program, int argc, char** argv, double defaultSeconds);

class RunReport {
public:
    // A run that has not finished long after its time is taken for a hang: the failure is
    // printed with the seed and the process ends with exit code 3.
    explicit RunReport(const RunOptions& options);
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // One broken invariant: printed with the seed that repeats the run (the first few only).
    void Fail(const std::string& what);
    uint64_t Failures() const { return failures_.load(); }

    void AddCalls(uint64_t count) { calls_ += count; }
    uint64_t Calls() const { return calls_.load(); }
    // A figure printed as it is, such as "handles.start".
    void SetFigure(const std::string& name, const std::string& value);

    // Prints the figures line and gives the exit code (0 only without failures).
    int Finish();


private:
    RunOptions options_;
    std::atomic<uint64_t> failures_{0};
    std::atomic<uint64_t> calls_{0};
    std::mutex lock_;
    std::map<std::string, std::string> figures_;
    void* finished_ = nullptr;  // an event, set by Finish
    std::thread watchdog_;
};

// Seconds since the run began, on a monotonic clock.
double SecondsSince(uint64_t startTicks);
uint64_t NowTicks();
