// A client that calls the object's methods at random, with arguments good and bad, and checks
// every call against the contract: the return value is one of the method's codes, the call
// comes back within its time-out (and at once when the application answered at once), and out
// values stay untouched on failure. It keeps a ledger of the asynchronous requests that were
// accepted, which OutcomeCheck holds against the messages posted.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "QuimbelKovaLib.h"
#include "tests/reliability/chaos_application.h"
#include "tests/reliability/reliability_run.h"
#include "tests/support/message_window.h"

class CKovaExtensions;

struct ClientLimits {
    uint32_t responseMs = static_cast<uint32_t>(ReliabilityTimings().statusResponseMs);  // the longest response wait
    // Clients that may hold the exchange ahead of a call (client threads and workers).
    uint32_t concurrency = 4;
    uint32_t slackMs = 3000;     // room for a loaded machine
    // A single client checks that a query the application answered at once ends at once, and
    // may count the scans it started exactly.
    bool singleClient = true;
    // Well below the time-out that a command would otherwise sit out, and far above the few
    // milliseconds an answer takes, so a machine busy with other tests does not fail it.
    uint32_t atOnceMs = 2000;
};

// Accepted asynchronous requests.
struct RequestLedger {
    uint64_t inits = 0;
    uint64_t connects = 0;
    uint64_t disconnects = 0;
    uint64_t shutdowns = 0;     // calls and final releases, each of which may disconnect
    uint64_t scansAtLeast = 0;  // S_SUCCESS while no scan ran before the call (single client)
    uint64_t scansAtMost = 0;   // every S_SUCCESS

    RequestLedger& operator+=(const RequestLedger& other);
};

class RandomClient {
public:
    // `object` is also reached as CKovaExtensions for its state word; `window` is the callback
    // window the client passes to Initialize.
    RandomClient(CKovaExtensions* object, HWND window, ChaosApplication* application, RunReport* report,
                 uint64_t seed, const ClientLimits& limits);
    ~RandomClient();
    RandomClient(const RandomClient&) = delete;
    RandomClient& operator=(const RandomClient&) = delete;

    // One random method call with its checks.
    void CallOnce();

    const RequestLedger& Ledger() const { return ledger_; }
    uint64_t Calls() const { return calls_; }
    // Runs before an Initialize on an object that is not initialised, which launches a stand-in:
    // the place to prepare the next session's scenario.
    void OnFreshInitialize(std::function<void()> prepare) { prepare_ = std::move(prepare); }
    // Runs after that Initialize, with its result.
    void OnFreshInitializeDone(std::function<void(HRESULT)> done) { prepared_ = std::move(done); }

private:
    void Check(const std::string& name, HRESULT result, const HRESULT* allowed, size_t count);
    void CheckOutValue(const std::string& name, HRESULT result, BSTR value);
    std::wstring PickAdapterId();
    const wchar_t* PickWord(const wchar_t* const* good, size_t goodCount);

    IKovaExtensions* object_;
    CKovaExtensions* extensions_;
    HWND window_;
    ChaosApplication* application_;
    RunReport* report_;
    ClientLimits limits_;
    std::mt19937_64 random_;
    RequestLedger ledger_;
    uint64_t calls_ = 0;
    uint64_t logOffset_ = 0;
    BSTR sentinel_;
    std::function<void()> prepare_;
    std::function<void(HRESULT)> prepared_;
};

// The Shutdown that the final release of `object` runs: 1 when the object is not reset (it may
// disconnect, and so post an outcome of its own), else 0. Call it just before that release,
// once no other thread calls the object.
uint64_t FinalReleaseShutdowns(CKovaExtensions* object);

// Holds the messages a window received against the ledger of its object's requests: every
// accepted request ended in exactly one outcome of its kind, and every message carries a reason
// that its kind may carry. Call it when no worker runs any more.
void CheckOutcomes(const MessageWindow& window, const RequestLedger& ledger, RunReport* report,
                   const std::string& where);
