#include "tests/reliability/hostile_checks.h"

#include <oleauto.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "interface/kova_client.h"
#include "tests/reliability/client_session.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/random_client.h"

namespace {

// Every malformed answer that comes at once, oversized ones twice as often.
const char kMalformedAtOnce[] = "correct,oversized*2,garbage,wrong_type,odd_bytes,error_token,two_responses,foreign_response";
const int kQueries = 60;

ULONG WindowValue(const MessageWindow& window) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window.Handle())); }

// How long StartSession goes on trying. START meets a malformed answer as often as any other
// request, and only about two answers in nine bring a session up; an attempt that fails takes a
// launch and an answer given at once, well under a second, so the bound leaves room for dozens.
const uint64_t kSessionStartBoundMs = 60000;

// Starts sessions until one is up or the bound has passed; false when none came up. `attempts`
// counts the Initialize calls.
bool StartSession(IKovaExtensions* object, MessageWindow& window, ChaosApplication& application, std::mt19937_64& random,
                  const std::string& actions, const std::string& extra, uint64_t* attempts) {
    const uint64_t start = NowTicks();
    while (NowTicks() - start < kSessionStartBoundMs) {
        if (!WaitForNoChildStandIns(10000)) return false;
        ++*attempts;
        application.PrepareSession(random(), actions, extra);
        window.Clear();
        if (object->Initialize(WindowValue(window)) != kova::S_SUCCESS) return false;
        window.PumpUntil([&] { return window.Count(WM_KOVA_INITIALIZED) + window.Count(WM_KOVA_INITIALIZATION_FAILED) > 0; },
                         20000);
        if (window.Count(WM_KOVA_INITIALIZED) == 1) return true;
        // A failed start leaves the object ready for the next Initialize; wait for its worker.
        PumpWhileWaiting(window, [&] { return static_cast<CKovaExtensions*>(object)->State() == 0; }, 10000);
    }
    return false;
}

}  // namespace

void CheckAnswersAtOnce(ChaosApplication& application, FakeDisplay& display, RunReport& report, uint64_t seed) {
    const std::string where = "answers at once";
    std::mt19937_64 random(seed);
    MessageWindow window;
    CKovaExtensions* object = CreateTestObject(display, application.PipeName());
    if (!object) return report.Fail(where + ": no object");
    const uint32_t atOnceMs = ClientLimits{}.atOnceMs;
    std::map<std::string, int> seen;
    int queries = 0;
    uint64_t attempts = 0;
    while (queries < kQueries) {
        if (!StartSession(object, window, application, random, kMalformedAtOnce, std::string(), &attempts)) {
            report.Fail(where + ": no session came up");
            break;
        }
        // Until the session ends (a STATUS answered with garbage ends nothing, so usually all).
        for (; queries < kQueries && IsReadyState(object->State()); ++queries) {
            uint64_t offset = 0;
            application.ReadChaosLog(&offset);
            BSTR key = ::SysAllocString(L"DefaultAdapterID");
            BSTR value = nullptr;
            const uint64_t start = NowTicks();
            const HRESULT result = object->GetHostStatus(key, &value);
            const uint64_t took = NowTicks() - start;
            ::SysFreeString(key);
            ::SysFreeString(value);
            report.AddCalls(1);
            const std::vector<std::string> lines = application.ReadChaosLog(&offset);
            const ChaosLine line = lines.size() == 1 ? ParseChaosLine(lines[0]) : ChaosLine{};
            if (line.word != "STATUS") continue;
            ++seen[line.action];
            const uint64_t since = start + took - std::max(start, std::min(line.readAt, start + took));
            if (since > atOnceMs) {
                report.Fail(where + ": GetHostStatus took " + std::to_string(since) + " ms (" + std::to_string(took) +
                            " ms in all) after the answer " + line.action + " (returned " + std::to_string(result) + ")");
            }
        }
        object->Shutdown();
    }
    ReleaseObject(object);
    WaitForComponentIdle(window, 30000, &report, where);
    if (seen["oversized"] == 0) report.Fail(where + ": no oversized answer was met");
    report.SetFigure("at_once.queries", std::to_string(queries));
    report.SetFigure("at_once.oversized", std::to_string(seen["oversized"]));
    report.SetFigure("at_once.session_starts", std::to_string(attempts));
}

void CheckStuckWrite(ChaosApplication& application, FakeDisplay& display, RunReport& report, uint64_t seed) {
    const std::string where = "a stand-in that stops reading";
    std::mt19937_64 random(seed);
    MessageWindow window;
    CKovaExtensions* object = CreateTestObject(display, application.PipeName());
    if (!object) return report.Fail(where + ": no object");
    // It reads START and answers it, then reads nothing more: every later write stays pending.
    uint64_t attempts = 0;
    if (!StartSession(object, window, application, random, "correct", "stop_reading_after_requests=1\n", &attempts)) {
        report.Fail(where + ": no session came up");
    } else {
        const ClientLimits limits;
        const uint64_t queryBound = limits.responseMs + limits.slackMs;
        uint64_t longest = 0;
        for (int i = 0; i < 3; ++i) {
            BSTR key = ::SysAllocString(L"KovaConnectionInUse");
            BSTR value = ::SysAllocString(L"untouched");
            BSTR before = value;
            const uint64_t start = NowTicks();
            const HRESULT result = object->GetHostStatus(key, &value);
            const uint64_t took = NowTicks() - start;
            report.AddCalls(1);
            longest = std::max(longest, took);
            if (took > queryBound) {
                report.Fail(where + ": GetHostStatus came back after " + std::to_string(took) + " ms, beyond " +
                            std::to_string(queryBound) + " ms");
            }
            if (result == kova::S_SUCCESS || value != before) {
                report.Fail(where + ": GetHostStatus returned " + std::to_string(result) + " without being read");
            }
            ::SysFreeString(value);
            ::SysFreeString(key);
        }
        // Shutdown: its DISCONNECT is not needed, its SHUTDOWN cannot be written either.
        const uint64_t start = NowTicks();
        object->Shutdown();
        const uint64_t took = NowTicks() - start;
        report.AddCalls(1);
        const uint64_t shutdownBound = 2 * limits.responseMs + limits.slackMs;
        if (took > shutdownBound) {
            report.Fail(where + ": Shutdown came back after " + std::to_string(took) + " ms, beyond " +
                        std::to_string(shutdownBound) + " ms");
        }
        if (object->State() != 0) report.Fail(where + ": the object is not reset after Shutdown");
        report.SetFigure("stuck_write.query_ms", std::to_string(longest));
        report.SetFigure("stuck_write.shutdown_ms", std::to_string(took));
    }
    const uint64_t start = NowTicks();
    ReleaseObject(object);
    if (NowTicks() - start > 10000) report.Fail(where + ": the final release took " + std::to_string(NowTicks() - start) + " ms");
    WaitForComponentIdle(window, 30000, &report, where);
    if (!WaitForNoChildStandIns(15000)) report.Fail(where + ": the stand-in did not end after the client left");
}
