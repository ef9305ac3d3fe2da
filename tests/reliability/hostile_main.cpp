// hostile: random calls of every method, on one client thread, against the stand-in in its
// chaos mode. Each cycle makes an object, starts a session, calls at random (Initialize and
// Shutdown included), releases the object and holds the messages against the accepted
// requests; at the end a well-behaved session must still work, queries answered at once (even
// malformed) end at once, and writes that the application never reads are bounded.
#include <windows.h>

#include <random>
#include <string>

#include "tests/reliability/baseline.h"
#include "tests/reliability/chaos_application.h"
#include "tests/reliability/client_session.h"
#include "tests/reliability/hostile_checks.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/random_client.h"
#include "tests/reliability/reliability_run.h"
#include "tests/reliability/run_figures.h"

namespace {

// Mostly answers, so sessions last long enough for commands to meet each other.
const char kActions[] = "correct*6,all";

}  // namespace

int main(int argc, char** argv) {
    const RunOptions options = ParseRunOptions("hostile", argc, argv, 25);
    RunReport report(options);
    ChaosApplication application("hostile");
    if (options.baseline) return RunBaseline(application);

    FakeDisplay display;
    std::mt19937_64 random(options.seed);
    const ProcessResources before = MeasureProcessResources();
    const uint64_t start = NowTicks();
    uint64_t cycles = 0;
    while (SecondsSince(start) < options.seconds) {
        const std::string where = "cycle " + std::to_string(++cycles);
        MessageWindow window;
        CKovaExtensions* object = CreateTestObject(display, application.PipeName());
        if (!object) {
            report.Fail(where + ": no object");
            break;
        }
        {
            RandomClient client(object, window.Handle(), &application, &report, random(), ClientLimits{});
            client.OnFreshInitialize([&] {
                if (!WaitForNoChildStandIns(10000)) report.Fail(where + ": the previous stand-in still runs");
                application.PrepareSession(random(), kActions);
            });
            const uint64_t calls = 20 + random() % 60;
            for (uint64_t i = 0; i < calls && SecondsSince(start) < options.seconds; ++i) {
                client.CallOnce();
                window.PumpFor(static_cast<DWORD>(random() % 30));
            }
            // Half the cycles end with Shutdown, the others leave it to the final release.
            if (random() % 2 == 0) object->Shutdown();
            ReleaseObject(object);
            // The final release shuts an open session down, which may disconnect, as a Shutdown does.
            RequestLedger ledger = client.Ledger();
            ++ledger.shutdowns;
            if (WaitForComponentIdle(window, 30000, &report, where)) CheckOutcomes(window, ledger, &report, where);
        }
        if (!WaitForNoChildStandIns(10000)) report.Fail(where + ": a stand-in was left behind");
    }

    // The component still works with an application that behaves.
    {
        MessageWindow window;
        CKovaExtensions* object = CreateTestObject(display, application.PipeName());
        application.PrepareSession(random(), "correct");
        if (object) {
            RunWellBehavedSession(object, window, &report, "the well-behaved session afterwards");
            ReleaseObject(object);
            WaitForComponentIdle(window, 30000, &report, "the well-behaved session afterwards");
        }
    }
    CheckAnswersAtOnce(application, display, report, random());
    CheckStuckWrite(application, display, report, random());
    const bool noStandIns = WaitForNoChildStandIns(10000);
    if (!noStandIns) report.Fail("a stand-in was left behind at the end");
    AddRunFigures(report, application, before, MeasureProcessResources(), cycles);
    return report.Finish();
}
