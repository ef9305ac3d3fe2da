// threads: eight client threads calling at random on one object, then eight threads with an
// object each, against the stand-in in its chaos mode; the invariants of every call as in
// hostile, and a watchdog: a client thread that does not come back within the longest time a
// call may take is a deadlock, and ends the run.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/reliability/baseline.h"
#include "tests/reliability/chaos_application.h"
#include "tests/reliability/client_session.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/random_client.h"
#include "tests/reliability/reliability_run.h"
#include "tests/reliability/run_figures.h"

namespace {

const int kClientThreads = 8;
const char kActions[] = "correct*6,all";

ClientLimits ThreadLimits() {
    ClientLimits limits;
    limits.singleClient = false;
    limits.concurrency = kClientThreads + 4;  // the other clients and the four workers
    return limits;
}

// The longest a call may take: every other client and worker ahead of it, twice over.
DWORD WatchdogMs() {
    const ClientLimits limits = ThreadLimits();
    return 2 * (limits.concurrency + 3) * limits.responseMs + limits.slackMs;
}

struct Shared {
    ChaosApplication* application;
    RunReport* report;
    FakeDisplay* display;
    uint64_t endTicks;
    // The stand-in learns its pipe name and scenario from the environment it inherits, which
    // all threads share: one launch at a time, from setting them until the process exists.
    std::mutex launching;
};

// One client thread; in the one-object phase `object` and `window` are the main thread's.
struct ClientThread {
    Shared* shared;
    CKovaExtensions* object = nullptr;
    HWND window = nullptr;
    uint64_t seed = 0;
    int index = 0;
    RequestLedger ledger;
    UniqueHandle handle;
};

DWORD WINAPI CallOnSharedObject(void* param) {
    auto* self = static_cast<ClientThread*>(param);
    std::mt19937_64 pauses(self->seed);
    RandomClient client(self->object, self->window, self->shared->application, self->shared->report, self->seed,
                        ThreadLimits());
    client.OnFreshInitialize([&] { self->shared->application->PrepareSession(pauses(), kActions); });
    while (NowTicks() < self->shared->endTicks) {
        client.CallOnce();
        ::Sleep(static_cast<DWORD>(pauses() % 10));
    }
    self->ledger = client.Ledger();
    return 0;
}

DWORD WINAPI CallOnOwnObject(void* param) {
    auto* self = static_cast<ClientThread*>(param);
    Shared& shared = *self->shared;
    std::mt19937_64 pauses(self->seed);
    MessageWindow window;
    const std::wstring pipeName = shared.application->PipeName(self->index);
    CKovaExtensions* object = CreateTestObject(*shared.display, pipeName);
    if (!object) {
        shared.report->Fail("no object");
        return 0;
    }
    {
        RandomClient client(object, window.Handle(), shared.application, shared.report, self->seed, ThreadLimits());
        std::unique_lock<std::mutex> launch(shared.launching, std::defer_lock);
        client.OnFreshInitialize([&] {
            launch.lock();
            shared.application->PrepareSession(pauses(), kActions, std::string(), pipeName);
        });
        client.OnFreshInitializeDone([&](HRESULT result) {
            // The init worker creates the process soon after Initialize returns.
            if (result == S_OK) {
                PumpWhileWaiting(window, [&] {
                    return CKovaExtensionsProbe::AppProcessId(*object) != 0 || !(object->State() & ST_INITIALIZING);
                }, 10000);
            }
            launch.unlock();
        });
        while (NowTicks() < shared.endTicks) {
            client.CallOnce();
            window.PumpFor(static_cast<DWORD>(pauses() % 10));
        }
        ReleaseObject(object);
        const std::string where = "own object of thread " + std::to_string(self->seed % 1000);
        // The final release shuts an open session down, which may disconnect, as a Shutdown does.
        RequestLedger ledger = client.Ledger();
        ++ledger.shutdowns;
        // Idle means no object of any thread is left: the others end about now too.
        if (WaitForComponentIdle(window, 60000, shared.report, where)) CheckOutcomes(window, ledger, shared.report, where);
    }
    return 0;
}

// Waits for the client threads, pumping `window` meanwhile; a thread still in a call long after
// the end is taken for a deadlock, which ends the process.
void JoinOrDie(std::vector<std::unique_ptr<ClientThread>>& threads, MessageWindow* window, RunReport& report,
               const char* phase) {
    std::vector<HANDLE> handles;
    for (auto& thread : threads) {
        if (thread->handle.IsValid()) handles.push_back(thread->handle.Get());
    }
    const uint64_t limit = threads.front()->shared->endTicks + WatchdogMs() + 60000;
    while (!handles.empty()) {
        const uint64_t now = NowTicks();
        if (now >= limit) {
            report.Fail(std::string(phase) + ": " + std::to_string(handles.size()) +
                        " client threads have not come back (a deadlock)");
            report.Finish();
            std::fflush(stdout);
            ::ExitProcess(3);
        }
        const DWORD result = ::MsgWaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                         static_cast<DWORD>(std::min<uint64_t>(limit - now, 100)),
                                                         QS_ALLINPUT);
        if (result < WAIT_OBJECT_0 + handles.size()) handles.erase(handles.begin() + (result - WAIT_OBJECT_0));
        if (window) window->PumpFor(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const RunOptions options = ParseRunOptions("threads", argc, argv, 20);
    RunReport report(options);
    ChaosApplication application("threads");
    if (options.baseline) return RunBaseline(application);

    FakeDisplay display;
    std::mt19937_64 random(options.seed);
    const ProcessResources before = MeasureProcessResources();
    const uint64_t start = NowTicks();
    uint64_t rounds = 0;
    // Each round: both phases, each for a share of the time (at least one round).
    const double roundSeconds = options.seconds < 20 ? options.seconds : 20;
    do {
        ++rounds;
        Shared shared{&application, &report, &display, 0, {}};

        // Eight threads on one object.
        {
            MessageWindow window;
            CKovaExtensions* object = CreateTestObject(display, application.PipeName());
            if (!object) {
                report.Fail("no object");
                break;
            }
            application.PrepareSession(random(), kActions);
            RequestLedger ledger;
            if (object->Initialize(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window.Handle()))) == S_OK) {
                ++ledger.inits;
            }
            report.AddCalls(1);
            shared.endTicks = NowTicks() + static_cast<uint64_t>(roundSeconds * 500);
            std::vector<std::unique_ptr<ClientThread>> threads;
            for (int i = 0; i < kClientThreads; ++i) {
                auto thread = std::make_unique<ClientThread>();
                thread->shared = &shared;
                thread->object = object;
                thread->window = window.Handle();
                thread->seed = random();
                thread->handle.Reset(::CreateThread(nullptr, 0, &CallOnSharedObject, thread.get(), 0, nullptr));
                threads.push_back(std::move(thread));
            }
            JoinOrDie(threads, &window, report, "one object");
            for (auto& thread : threads) ledger += thread->ledger;
            ReleaseObject(object);
            ++ledger.shutdowns;  // the final release's
            if (WaitForComponentIdle(window, 60000, &report, "one object, round " + std::to_string(rounds))) {
                CheckOutcomes(window, ledger, &report, "one object, round " + std::to_string(rounds));
            }
        }
        if (!WaitForNoChildStandIns(15000)) report.Fail("a stand-in was left behind after the one-object phase");

        // Eight threads, an object each.
        {
            shared.endTicks = NowTicks() + static_cast<uint64_t>(roundSeconds * 500);
            std::vector<std::unique_ptr<ClientThread>> threads;
            for (int i = 0; i < kClientThreads; ++i) {
                auto thread = std::make_unique<ClientThread>();
                thread->shared = &shared;
                thread->seed = random();
                thread->index = i + 1;
                thread->handle.Reset(::CreateThread(nullptr, 0, &CallOnOwnObject, thread.get(), 0, nullptr));
                threads.push_back(std::move(thread));
            }
            JoinOrDie(threads, nullptr, report, "an object each");
        }
        if (!WaitForNoChildStandIns(15000)) report.Fail("a stand-in was left behind after the own-object phase");
    } while (SecondsSince(start) + roundSeconds <= options.seconds);

    AddRunFigures(report, application, before, MeasureProcessResources(), rounds);
    return report.Finish();
}
