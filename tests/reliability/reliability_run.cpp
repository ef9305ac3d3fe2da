#include "tests/reliability/reliability_run.h"

#include <windows.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

const uint64_t kPrintedFailures = 20;

}  // namespace

uint64_t NowTicks() { return ::GetTickCount64(); }

double SecondsSince(uint64_t startTicks) { return static_cast<double>(::GetTickCount64() - startTicks) / 1000.0; }

RunOptions ParseRunOptions(const char* program, int argc, char** argv, double defaultSeconds) {
    RunOptions options;
    options.program = program;
    options.seconds = defaultSeconds;
    CLI::App app{std::string("Reliability program ") + program};
    app.add_option("--seconds", options.seconds, "how long to run")->check(CLI::PositiveNumber);
    app.add_option("--seed", options.seed, "the seed that repeats a run (0: a new one)");
    app.add_flag("--baseline", options.baseline, "set up and end without calling the component");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::exit(app.exit(error));
    }
    if (options.seed == 0) {
        LARGE_INTEGER counter{};
        ::QueryPerformanceCounter(&counter);
        options.seed = (static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(::GetCurrentProcessId()) << 32)) | 1;
    }
    std::printf("%s: seed %llu, %.0f s%s\n", program, static_cast<unsigned long long>(options.seed), options.seconds,
                options.baseline ? ", baseline" : "");
    std::fflush(stdout);
    return options;
}

void RunReport::Fail(const std::string& what) {
    const uint64_t number = ++failures_;
    if (number > kPrintedFailures) return;
    std::lock_guard<std::mutex> hold(lock_);
    std::printf("FAILED (%s --seed %llu): %s\n", options_.program.c_str(), static_cast<unsigned long long>(options_.seed),
                what.c_str());
    std::fflush(stdout);
}

void RunReport::SetFigure(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> hold(lock_);
    figures_[name] = value;
}

RunReport::RunReport(const RunOptions& options) : options_(options) {
    // Twice its time (the leak check may run on) and a few minutes.
    finished_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!finished_) return;
    const DWORD limitMs = static_cast<DWORD>((2 * options_.seconds + 150) * 1000);
    watchdog_ = std::thread([this, limitMs] {
        if (::WaitForSingleObject(finished_, limitMs) == WAIT_OBJECT_0) return;
        std::printf("FAILED (%s --seed %llu): still running %lu s after its time (a hang?)\n", options_.program.c_str(),
                    static_cast<unsigned long long>(options_.seed), static_cast<unsigned long>(limitMs / 1000));
        std::fflush(stdout);
        ::ExitProcess(3);
    });
}

RunReport::~RunReport() {
    if (finished_) ::SetEvent(finished_);
    if (watchdog_.joinable()) watchdog_.join();
    if (finished_) ::CloseHandle(finished_);
}

int RunReport::Finish() {
    if (finished_) ::SetEvent(finished_);
    std::lock_guard<std::mutex> hold(lock_);
    std::string line = "FIGURES program=" + options_.program + " seed=" + std::to_string(options_.seed) +
                       " calls=" + std::to_string(calls_.load()) + " failures=" + std::to_string(failures_.load());
    for (const auto& figure : figures_) line += " " + figure.first + "=" + figure.second;
    std::printf("%s\n", line.c_str());
    if (failures_.load() != 0) {
        std::printf("%s: %llu invariant failures; repeat with --seed %llu\n", options_.program.c_str(),
                    static_cast<unsigned long long>(failures_.load()), static_cast<unsigned long long>(options_.seed));
    }
    std::fflush(stdout);
    return failures_.load() == 0 ? 0 : 1;
}
