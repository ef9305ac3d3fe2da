// leaks: many Initialize, scan, connect, disconnect, Shutdown cycles against a well-behaved
// stand-in, ten to an object. The handles, threads, heap blocks in use and committed private
// memory of the process are taken after a warm-up and at the end; what grew beyond a small
// slack is a leak. No stand-in may be left behind.
#include <windows.h>

#include <algorithm>
#include <string>

#include "tests/reliability/baseline.h"
#include "tests/reliability/chaos_application.h"
#include "tests/reliability/client_session.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/reliability_run.h"
#include "tests/reliability/run_figures.h"

namespace {

const uint64_t kCyclesPerObject = 10;
// Wine's 64-bit heap goes on committing in small steps for some tens of cycles before it
// settles, so the figures are taken after a longer warm-up than the 32-bit heap needs.
const uint64_t kWarmUpCycles = 30;
static_assert(kWarmUpCycles % kCyclesPerObject == 0, "the warm-up ends with an object's release");
// The slack: about one handle, thread or heap block per 100 cycles, a few heap blocks, and a
// little memory.
const uint64_t kCyclesPerSlackItem = 100;
// Heap blocks in use: the count is exact. In 12 s runs under Wine on two cores that a test
// suite loaded as well (15 of 32-bit, 12 of 64-bit) it held still to the block after the
// warm-up, but for one block more from some cycle on in one run (something made once). A leak
// of one allocation per cycle, of any size, is one block more per cycle: the short form finds
// it once its cycles outnumber this slack.
const uint64_t kHeapBlockSlack = 8;
// Committed memory, for what is not in a heap. Under Wine it moves in steps of 64 KiB, the
// heap's, up as the cycles of a busy moment overlap more than any before and down again,
// without a leak. Measured in the test suite on two cores, 64-bit: 128 KiB less after 248
// cycles, 64 KiB more across no cycle at all, 192 KiB more after 51 cycles and 64 KiB more
// after 25 further ones. 32-bit, in 45 runs of 12 s on two cores that a test suite loaded as
// well, from the warm-up's end: 13 ended where they began, 23 one step up, 7 two steps up, one
// three steps up and one a step down. On the old slack of one step, half of them ended exactly
// on it, and one failed (two steps up, and a third in its further cycles). 320 KiB is two steps
// beyond the most seen, for both. A leak goes on growing: the long form's many cycles find one
// that is not in a heap.
const uint64_t kMemorySlackBytes = 320 * 1024;

// After the component went idle its threads may still be on their way out, and Wine's own
// threads come and go, and so does memory with them: on a loaded machine the committed memory
// moved by a step of 64 KiB between two figures with no cycle between them, while the handles
// and threads already held still. The figures are taken once all four hold still.
ProcessResources SettledResources() {
    ProcessResources last = MeasureProcessResources();
    for (int i = 0; i < 40; ++i) {
        ::Sleep(50);
        const ProcessResources now = MeasureProcessResources();
        if (now.handles == last.handles && now.threads == last.threads && now.privateBytes == last.privateBytes &&
            now.heapBlocks == last.heapBlocks) {
            return now;
        }
        last = now;
    }
    return last;
}

class CycleRunner {
public:
    CycleRunner(RunReport& report, FakeDisplay& display, std::wstring pipeName)
        : report_(report), display_(display), pipeName_(std::move(pipeName)) {}

    // Cycles, ten to an object, until `done(cycles)` holds; the figures are taken once
    // `kWarmUpCycles` have run and their last object is gone.
    template <typename Done>
    void Run(Done done) {
        while (!done(cycles_)) {
            CKovaExtensions* object = CreateTestObject(display_, pipeName_);
            if (!object) {
                report_.Fail("no object");
                return;
            }
            for (uint64_t i = 0; i < kCyclesPerObject && !done(cycles_); ++i) {
                const std::string where = "cycle " + std::to_string(++cycles_);
                RunWellBehavedSession(object, window_, &report_, where);
                if (!WaitForNoChildStandIns(10000)) report_.Fail(where + ": the stand-in did not end after Shutdown");
            }
            ReleaseObject(object);
            WaitForComponentIdle(window_, 30000, &report_, "after cycle " + std::to_string(cycles_));
            window_.Clear();
            // As at the end: no object, the component idle.
            if (cycles_ == kWarmUpCycles) start_ = SettledResources();
        }
    }

    uint64_t Cycles() const { return cycles_; }
    const ProcessResources& Start() const { return start_; }

private:
    RunReport& report_;
    FakeDisplay& display_;
    std::wstring pipeName_;
    MessageWindow window_;
    uint64_t cycles_ = 0;
    ProcessResources start_;
};

}  // namespace

int main(int argc, char** argv) {
    const RunOptions options = ParseRunOptions("leaks", argc, argv, 20);
    RunReport report(options);
    ChaosApplication application("leaks");
    if (options.baseline) return RunBaseline(application);

    FakeDisplay display;
    // One scenario for every launch: the same well-behaved application each time.
    application.PrepareSession(options.seed, "correct");

    CycleRunner runner(report, display, application.PipeName());
    const uint64_t begin = NowTicks();
    runner.Run([&](uint64_t cycles) { return cycles >= kWarmUpCycles && SecondsSince(begin) >= options.seconds; });
    const ProcessResources& start = runner.Start();
    ProcessResources end = SettledResources();
    const uint64_t measured = runner.Cycles() - kWarmUpCycles;
    const uint64_t slack = 1 + measured / kCyclesPerSlackItem;
    if (end.handles > start.handles + slack) {
        report.Fail(std::to_string(end.handles - start.handles) + " more handles after " + std::to_string(measured) +
                    " cycles (slack " + std::to_string(slack) + ")");
    }
    if (end.threads > start.threads + slack) {
        report.Fail(std::to_string(end.threads - start.threads) + " more threads after " + std::to_string(measured) +
                    " cycles (slack " + std::to_string(slack) + ")");
    }
    const uint64_t blockSlack = kHeapBlockSlack + measured / kCyclesPerSlackItem;
    if (end.heapBlocks > start.heapBlocks + blockSlack) {
        report.Fail(std::to_string(end.heapBlocks - start.heapBlocks) + " more heap blocks in use after " +
                    std::to_string(measured) + " cycles (slack " + std::to_string(blockSlack) + ")");
    }
    if (end.privateBytes > start.privateBytes + kMemorySlackBytes) {
        // The heap commits memory in steps and keeps it: a busier moment than any before may
        // take one step more, once. A leak goes on growing, so more cycles decide.
        const ProcessResources first = end;
        const uint64_t more = std::max<uint64_t>(kCyclesPerObject, measured / 2);
        const uint64_t until = runner.Cycles() + more;
        runner.Run([&](uint64_t cycles) { return cycles >= until; });
        end = SettledResources();
        report.SetFigure("private_kib.before_more_cycles", std::to_string(first.privateBytes / 1024));
        if (end.privateBytes > first.privateBytes) {
            report.Fail(std::to_string((end.privateBytes - start.privateBytes) / 1024) +
                        " KiB more committed private memory after " + std::to_string(runner.Cycles() - kWarmUpCycles) +
                        " cycles, still growing (slack " + std::to_string(kMemorySlackBytes / 1024) + " KiB)");
        }
    }
    if (!WaitForNoChildStandIns(10000)) report.Fail("a stand-in was left behind at the end");
    AddRunFigures(report, application, start, end, runner.Cycles());
    return report.Finish();
}
