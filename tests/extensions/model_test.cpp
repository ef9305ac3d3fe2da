// A randomized model of the object's contract. Each cycle starts a session with an application
// that behaves as the seed says (drops at random delays, late or dropped disconnections,
// connections that fail or never end, an answer that never comes, answers that come after their
// caller gave up, slow answers that starve the exchange turn, disconnected notifications that
// name another adapter or that an abandoned disconnection was owed, an application that stops
// reading, a pipe that breaks, a process that is killed), then two client threads call at random
// while the application does its part, and Shutdown ends the cycle. Whatever the interleaving:
//   - each accepted request ends in exactly one outcome;
//   - a connection's messages come in the application's order;
//   - no message of a session comes after the Shutdown that ended it returned;
//   - Shutdown returns within its own bound;
//   - once quiet, the state agrees with the last messages;
//   - no call returns a value that the application gave for another request (the model knows
//     every adapter's name and media, the list and the default adapter);
//   - no event reaches a row that the table calls illegal (the test fails at once).
// Every run prints its seed; KOVA_MODEL_SEED repeats one, KOVA_MODEL_SECONDS runs longer.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_bstr.h"
#include "interface/kova_client.h"
#include "tests/extensions/stand_in_run.h"

namespace {

ChannelTimings ModelTimings() {
    ChannelTimings timings = SessionTestTimings();
    timings.statusResponseMs = 800;
    timings.scanResponseMs = 1000;
    timings.scanRoundMs = 600;
    timings.adapterQueryResponseMs = 800;
    timings.connectResponseMs = 1000;
    timings.connectRoundMs = 600;
    timings.shutdownDisconnectMs = 800;
    timings.workerDisconnectMs = 1200;
    timings.shutdownResponseMs = 500;
    timings.outcomeDrainMs = 3000;
    return timings;
}

// Shutdown's own bound: its DISCONNECT (answer and two rounds), its SHUTDOWN, and the delivery
// of what the session's close brings about; with room for a loaded machine.
DWORD ShutdownBoundWithConnection(const ChannelTimings& t) {
    return static_cast<DWORD>(2 * t.shutdownDisconnectMs + t.shutdownResponseMs + t.outcomeDrainMs + 2000);
}

unsigned long long SeedFromEnvironment() {
    const char* given = std::getenv("KOVA_MODEL_SEED");
    if (given && *given) return std::strtoull(given, nullptr, 10);
    return (static_cast<unsigned long long>(::GetTickCount64()) << 20) ^ ::GetCurrentProcessId();
}

int SecondsFromEnvironment() {
    const char* given = std::getenv("KOVA_MODEL_SECONDS");
    return given && *given ? std::atoi(given) : 12;
}

// The application of one cycle.
std::string RandomScenario(std::mt19937_64& random, bool* breaks) {
    std::ostringstream s;
    s << kThreeAdapters;
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    const char* disconnects[] = {"disconnected", "disconnected", "silent", "dropped", "late"};
    s << "disconnect=" << disconnects[pick(5)] << "\n";
    const char* connects[] = {"connected", "connected", "connected", "failed", "silent"};
    s << "connect=" << connects[pick(5)] << "\n";
    if (pick(2) == 0) s << "connect_drop_ms=" << 1 + pick(60) << "\n";
    if (pick(3) == 0) s << "response_delay_ms=" << pick(15) << "\n";
    if (pick(3) == 0) s << "notify_delay_ms=" << pick(20) << "\n";
    if (pick(6) == 0) s << "no_response=" << (pick(2) ? "GETADAPTERINFO" : "SCAN") << "\n";
    if (pick(3) == 0) {
        // Answers that come after their caller gave up (the queries wait 800 ms), but within
        // the time for which a late answer is still waited for.
        const char* words[] = {"GETADAPTERINFO", "STATUS", "GETADAPTERLIST"};
        for (unsigned i = 0, n = 1 + pick(3); i < n; ++i) {
            s << "response_delay_ms." << words[pick(3)] << "." << 1 + pick(8) << "=" << 850 + pick(650) << "\n";
        }
    }
    // Slow queries: a worker's request starves in line behind them (CONNECT has 1000 ms).
    if (pick(5) == 0) s << "response_delay_ms.GETADAPTERINFO=" << 400 + pick(300) << "\n";
    if (pick(4) == 0) s << "stray_disconnect_ms=" << 1 + pick(60) << "\n";
    if (pick(3) == 0) s << "disconnect_late_until=CONNECT\n";
    *breaks = pick(6) == 0;
    if (*breaks) s << "close_after_requests=" << 3 + pick(12) << "\n";
    if (!*breaks && pick(8) == 0) s << "stop_reading_after_requests=" << 3 + pick(12) << "\n";
    return s.str();
}

// What the application of every cycle says about its adapters (kThreeAdapters).
struct KnownAdapter {
    const wchar_t* id;
    const wchar_t* name;
    const wchar_t* media;
};
const KnownAdapter kKnown[] = {{L"KOVA-7F3A-000001", L"Living Room TV", L"AT_AUDIO_VIDEO"},
                               {L"KOVA-7F3A-000002", L"Kitchen Speaker", L"AT_AUDIO_ONLY"},
                               {L"KOVA-7F3A-000003", L"Meeting Room Display", L"AT_AUDIO_VIDEO"}};
const wchar_t kAllAdapters[] = L"KOVA-7F3A-000001,KOVA-7F3A-000002,KOVA-7F3A-000003";
const wchar_t kDefaultAdapterShown[] = L"KOVA7F3A000001";  // GetHostStatus removes the hyphens

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The values that calls returned which the application gave for another request.
class Foreign {
public:
    void Note(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (notes_.size() < 20) notes_.push_back(what);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(notes_);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> notes_;
};

// What the client side did in one cycle.
struct Ledger {
    std::atomic<int> inits{0};
    std::atomic<int> scans{0};  // S_SUCCESS of StartScanForAdapters (a running scan answers so too)
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
};

class Model {
public:
    explicit Model(unsigned long long seed) : random_(seed), seed_(seed) {}

    void RunCycle(int cycle) {
        bool breaks = false;
        const std::string scenario = RandomScenario(random_, &breaks);
        const ChannelTimings timings = ModelTimings();
        StandInRun run(scenario, timings);
        CKovaExtensions& object = run.Object();
        MessageWindow& window = run.Window();
        std::ostringstream where;
        where << "seed " << seed_ << ", cycle " << cycle << ", scenario:\n" << scenario;
        SCOPED_TRACE(where.str());

        Ledger ledger;
        if (object.Initialize(window.HandleAsULong()) == kova::S_SUCCESS) ++ledger.inits;
        window.PumpUntil([&] { return Count(window, WM_KOVA_INITIALIZED) + Count(window, WM_KOVA_INITIALIZATION_FAILED) > 0; },
                         15000);

        // Two clients at random for a while; the application does its part meanwhile, and
        // sometimes ends.
        const unsigned long long seedB = random_();
        const int steps = 10 + static_cast<int>(random_() % 30);
        const int killAt = random_() % 5 == 0 ? static_cast<int>(random_() % steps) : -1;
        std::atomic<bool> stop{false};
        Foreign foreign;
        std::thread other([&] { ClientB(object, ledger, seedB, stop, foreign); });
        for (int step = 0; step < steps; ++step) {
            if (step == killAt) run.TerminateApplication();
            ClientA(object, window, ledger, foreign);
            window.PumpFor(static_cast<DWORD>(random_() % 30));
        }
        stop = true;
        other.join();

        CheckStateAgrees(run);

        // Shutdown, within its own bound; nothing of the session after it returned.
        const ULONGLONG begun = ::GetTickCount64();
        const HRESULT shutdown = object.Shutdown();
        const ULONGLONG took = ::GetTickCount64() - begun;
        EXPECT_LE(took, ShutdownBoundWithConnection(timings)) << "Shutdown took " << took << " ms";
        window.PumpQueued();
        const size_t atReturn = window.Messages().size();
        EXPECT_EQ(0u, object.State());
        // Once the object has gone (its reader stopped, its last worker ended) nothing of it
        // posts any more: the window then holds every message of the session.
        run.ReleaseObject();
        EXPECT_TRUE(run.WaitForApplicationEnd());
        if (shutdown != kova::E_NOT_INITIALIZED) {
            EXPECT_EQ(atReturn, window.Messages().size()) << "messages came after Shutdown returned";
        }
        // Where the application had ended the session, its outcomes arrived on their own.
        CheckOutcomes(window, ledger);
        for (const std::string& note : foreign.Take()) ADD_FAILURE() << "another request's value: " << note;
    }

private:
    static size_t Count(const MessageWindow& window, UINT message) { return window.Count(message); }

    // Every adapter it picks is a video adapter that the list names: a check that refuses it
    // took another request's answer.
    static HRESULT ConnectAny(CKovaExtensions& object, std::mt19937_64& random, Foreign& foreign) {
        const wchar_t* ids[] = {L"", L"KOVA-7F3A-000001", L"KOVA-7F3A-000003"};
        const wchar_t* picked = ids[random() % 3];
        UniqueBstr id(picked);
        const HRESULT result = object.StartConnectionToAdapter(id.Get(), 0, 0, Default);
        if (result == kova::E_ADAPTER_TYPE || result == kova::E_ADAPTER_NOT_FOUND) {
            foreign.Note("StartConnectionToAdapter(\"" + Narrow(picked) + "\") was refused with 0x" +
                         std::to_string(static_cast<unsigned long>(result)));
        }
        return result;
    }

    // The window's thread: scans, connections, disconnections, and the pump.
    void ClientA(CKovaExtensions& object, MessageWindow& window, Ledger& ledger, Foreign& foreign) {
        switch (random_() % 4) {
        case 0:
            if (object.StartScanForAdapters() == kova::S_SUCCESS) ++ledger.scans;
            break;
        case 1:
            if (ConnectAny(object, random_, foreign) == kova::S_SUCCESS) ++ledger.connects;
            break;
        case 2: {
            UniqueBstr empty(L"");
            if (object.DisconnectAdapter(empty.Get()) == kova::S_SUCCESS) ++ledger.disconnects;
            break;
        }
        default: window.PumpFor(20); break;
        }
    }

    // Another thread: queries, each checked against what the application says of its adapters,
    // and connections and disconnections of its own.
    static void ClientB(CKovaExtensions& object, Ledger& ledger, unsigned long long seed, std::atomic<bool>& stop,
                        Foreign& foreign) {
        std::mt19937_64 random(seed);
        while (!stop.load()) {
            UniqueBstr value;
            switch (random() % 7) {
            case 0: {
                UniqueBstr key(L"KovaConnectionInUse");
                if (object.GetHostStatus(key.Get(), value.Receive()) == kova::S_SUCCESS && value.Text() != L"Yes" &&
                    value.Text() != L"No") {
                    foreign.Note("KovaConnectionInUse was \"" + Narrow(value.Text()) + "\"");
                }
                break;
            }
            case 1: {
                UniqueBstr key(L"DefaultAdapterID");
                if (object.GetHostStatus(key.Get(), value.Receive()) == kova::S_SUCCESS &&
                    value.Text() != kDefaultAdapterShown) {
                    foreign.Note("DefaultAdapterID was \"" + Narrow(value.Text()) + "\"");
                }
                break;
            }
            case 2: {
                const KnownAdapter& adapter = kKnown[random() % 3];
                const bool media = random() % 2 == 0;
                UniqueBstr id(adapter.id);
                UniqueBstr key(media ? L"Media" : L"Name");
                const std::wstring expected = media ? adapter.media : adapter.name;
                if (object.GetAdapterInformation(id.Get(), key.Get(), value.Receive()) == kova::S_SUCCESS &&
                    value.Text() != expected) {
                    foreign.Note(Narrow(adapter.id) + (media ? " Media" : " Name") + " was \"" + Narrow(value.Text()) +
                                 "\"");
                }
                break;
            }
            case 3: {
                // Video: only video adapters, in the list's order; All: the list itself.
                const bool video = random() % 2 == 0;
                UniqueBstr filter(L"AllOnTheNetwork");
                UniqueBstr type(video ? L"Video" : L"All");
                if (object.GetAdapterList(filter.Get(), type.Get(), value.Receive()) != kova::S_SUCCESS) break;
                const std::wstring list = value.Text();
                const bool fits = video ? (list.empty() || list == L"KOVA-7F3A-000001" || list == L"KOVA-7F3A-000003" ||
                                           list == L"KOVA-7F3A-000001,KOVA-7F3A-000003")
                                        : list == kAllAdapters;
                if (!fits) foreign.Note(std::string(video ? "the video list" : "the list") + " was \"" + Narrow(list) + "\"");
                break;
            }
            case 4: {
                UniqueBstr filter(L"Connected");
                UniqueBstr type(L"");
                if (object.GetAdapterList(filter.Get(), type.Get(), value.Receive()) != kova::S_SUCCESS) break;
                const std::wstring id = value.Text();
                if (!id.empty() && id != kKnown[0].id && id != kKnown[2].id) {
                    foreign.Note("the connected adapter was \"" + Narrow(id) + "\"");
                }
                break;
            }
            case 5:
                if (ConnectAny(object, random, foreign) == kova::S_SUCCESS) ++ledger.connects;
                break;
            default: {
                UniqueBstr empty(L"");
                if (object.DisconnectAdapter(empty.Get()) == kova::S_SUCCESS) ++ledger.disconnects;
                break;
            }
            }
            ::Sleep(static_cast<DWORD>(random() % 25));
        }
    }

    // The connection's messages, read as the lives of connections: each accepted connection
    // may see a drop posted while CONNECT waits, then fails, or is connected and later ends
    // with exactly one message.
    struct Lives {
        int started = 0;
        int open = 0;  // connected and not ended
        int ended = 0;
        std::string fault;
    };

    static Lives ReadConnectionLives(const MessageWindow& window) {
        Lives lives;
        bool connecting = false;
        bool connected = false;
        for (const PostedMessage& m : window.Messages()) {
            switch (m.message) {
            case WM_KOVA_CONNECTED:
                if (connected) lives.fault = "WM_KOVA_CONNECTED while connected";
                connected = true;
                connecting = false;
                ++lives.started;
                break;
            case WM_KOVA_CONNECTION_FAILED:
                if (connected) lives.fault = "WM_KOVA_CONNECTION_FAILED while connected";
                connecting = false;
                ++lives.started;
                break;
            case WM_KOVA_DISCONNECTED:
            case WM_KOVA_DISCONNECT_FAILED:
                if (connected) {
                    connected = false;
                    ++lives.ended;
                } else if (m.message == WM_KOVA_DISCONNECTED && m.wParam == RC_CONNECTION_DROPPED && !connecting) {
                    // A drop while CONNECT waited: the connection's outcome follows.
                    connecting = true;
                } else {
                    lives.fault = "an end of a connection that was not connected";
                }
                break;
            default: break;
            }
        }
        lives.open = connected ? 1 : 0;
        return lives;
    }

    // Once no worker runs, the state and the messages agree. The object changes its state
    // before it posts the message of the change, and a drop that the application sends later
    // changes both again, so a disagreement lasts only until a message is in: one that lasts
    // is a fault.
    void CheckStateAgrees(StandInRun& run) {
        CKovaExtensions& object = run.Object();
        MessageWindow& window = run.Window();
        EXPECT_TRUE(run.WaitForWorkersToEnd());
        DWORD state = 0;
        Lives lives;
        const bool agree = window.PumpUntilState([&] {
            state = object.State();
            lives = ReadConnectionLives(window);
            return !(state & (ST_CONNECTING | ST_DISCONNECTING | ST_SCANNING | ST_INITIALIZING)) &&
                   (lives.open == 1) == ((state & ST_CONNECTED) != 0);
        }, 5000);
        EXPECT_TRUE(agree) << "state 0x" << std::hex << state << " after the messages of " << std::dec << lives.started
                           << " connection(s), " << lives.open << " of them open";
    }

    void CheckOutcomes(const MessageWindow& window, const Ledger& ledger) {
        EXPECT_EQ(ledger.inits.load(),
                  static_cast<int>(Count(window, WM_KOVA_INITIALIZED) + Count(window, WM_KOVA_INITIALIZATION_FAILED)));
        const int scans = static_cast<int>(Count(window, WM_KOVA_SCAN_COMPLETE));
        EXPECT_LE(scans, ledger.scans.load());
        if (ledger.scans.load() > 0) {
            EXPECT_GE(scans, 1);
        }
        const Lives lives = ReadConnectionLives(window);
        EXPECT_EQ("", lives.fault);
        EXPECT_EQ(ledger.connects.load(), lives.started) << "one outcome per accepted connection";
        EXPECT_EQ(0, lives.open) << "a connection outlived its session";
        EXPECT_GE(lives.ended, ledger.disconnects.load()) << "an accepted disconnection without its outcome";
    }

    std::mt19937_64 random_;
    unsigned long long seed_;
};

TEST(ModelTest, RandomInterleavingsKeepTheContract) {
    const unsigned long long seed = SeedFromEnvironment();
    std::printf("model: seed %llu (repeat with KOVA_MODEL_SEED=%llu)\n", seed, seed);
    Model model(seed);
    const ULONGLONG end = ::GetTickCount64() + 1000ull * SecondsFromEnvironment();
    int cycle = 0;
    do {
        const ULONGLONG begun = ::GetTickCount64();
        model.RunCycle(cycle++);
        std::printf("model: cycle %d in %llu ms\n", cycle - 1, ::GetTickCount64() - begun);
        if (HasFailure()) break;
    } while (::GetTickCount64() < end);
    std::printf("model: %d cycles\n", cycle);
}

}  // namespace
