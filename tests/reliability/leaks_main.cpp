// leaks: many Initialize, scan, connect, disconnect, Shutdown cycles against a well-behaved
// stand-in, ten to an object. The handles, threads and committed private memory of the process
// are taken after a warm-up and at the end; what grew beyond a small slack is a leak. No
// stand-in may be left behind.
#include <windows.h>

#include <random>
#include <string>

#include "tests/reliability/baseline.h"
#include "tests/reliability/chaos_application.h"
#include "tests/reliability/client_session.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/reliability_run.h"
#include "tests/reliability/run_figures.h"

namespace {

const uint64_t kCyclesPerObject = 10;
const uint64_t kWarmUpCycles = 10;
// The slack: about one handle or thread per 100 cycles, and 64 KiB of memory.
const uint64_t kCyclesPerSlackItem = 100;
const uint64_t kMemorySlackBytes = 64 * 1024;

// After the component went idle its threads may still be on their way out, and Wine's own
// threads come and go: the figures are taken once they hold still.
ProcessResources SettledResources() {
    ProcessResources last = MeasureProcessResources();
    for (int i = 0; i < 20; ++i) {
        ::Sleep(50);
        const ProcessResources now = MeasureProcessResources();
        if (now.handles == last.handles && now.threads == last.threads) return now;
        last = now;
    }
    return last;
}

}  // namespace

int main(int argc, char** argv) {
    const RunOptions options = ParseRunOptions("leaks", argc, argv, 20);
    RunReport report(options);
    ChaosApplication application("leaks");
    if (options.baseline) return RunBaseline(application);

    FakeDisplay display;
    MessageWindow window;
    // One scenario for every launch: the same well-behaved application each time.
    application.PrepareSession(options.seed, "correct");

    ProcessResources start;
    uint64_t cycles = 0;
    const uint64_t begin = NowTicks();
    while (cycles < kWarmUpCycles || SecondsSince(begin) < options.seconds) {
        CKovaExtensions* object = CreateTestObject(display);
        if (!object) {
            report.Fail("no object");
            break;
        }
        for (uint64_t i = 0; i < kCyclesPerObject && (cycles < kWarmUpCycles || SecondsSince(begin) < options.seconds); ++i) {
            const std::string where = "cycle " + std::to_string(++cycles);
            RunWellBehavedSession(object, window, &report, where);
            if (!WaitForNoChildStandIns(10000)) report.Fail(where + ": the stand-in did not end after Shutdown");
            if (cycles == kWarmUpCycles) {
                start = SettledResources();
            }
        }
        ReleaseObject(object);
        WaitForComponentIdle(window, 30000, &report, "after cycle " + std::to_string(cycles));
        window.Clear();
    }
    const ProcessResources end = SettledResources();
    const uint64_t measured = cycles - kWarmUpCycles;
    const uint64_t slack = 1 + measured / kCyclesPerSlackItem;
    if (end.handles > start.handles + slack) {
        report.Fail(std::to_string(end.handles - start.handles) + " more handles after " + std::to_string(measured) +
                    " cycles (slack " + std::to_string(slack) + ")");
    }
    if (end.threads > start.threads + slack) {
        report.Fail(std::to_string(end.threads - start.threads) + " more threads after " + std::to_string(measured) +
                    " cycles (slack " + std::to_string(slack) + ")");
    }
    if (end.privateBytes > start.privateBytes + kMemorySlackBytes) {
        report.Fail(std::to_string((end.privateBytes - start.privateBytes) / 1024) + " KiB more committed private memory after " +
                    std::to_string(measured) + " cycles (slack 64 KiB)");
    }
    if (!WaitForNoChildStandIns(10000)) report.Fail("a stand-in was left behind at the end");
    AddRunFigures(report, application, start, end, cycles);
    return report.Finish();
}
