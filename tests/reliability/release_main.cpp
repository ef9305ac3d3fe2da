// release: the last reference given up at any point: during Initialize, a scan, a connection
// or a disconnection, while idle or while a query runs, on the client's thread or on another.
// Afterwards every accepted request must have ended in its one outcome, the objects and their
// workers must be gone and no stand-in may be left. Now and then the same with the built DLL:
// the object released and the library freed while its worker still runs (such objects use the
// product's pipe name, hence this program's resource lock).
#include <windows.h>
#include <objbase.h>

#include <random>
#include <string>
#include <thread>

#include "QuimbelKovaLib.h"
#include "automation/automation_channel.h"
#include "interface/kova_client.h"
#include "tests/reliability/baseline.h"
#include "tests/reliability/chaos_application.h"
#include "tests/reliability/client_session.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/random_client.h"
#include "tests/reliability/reliability_run.h"
#include "tests/reliability/run_figures.h"
#include "tests/support/paths.h"

namespace {

const char kActions[] = "correct*8,silent,after_timeout,notify_flood,garbage,close_pipe,exit";
const wchar_t kDllName[] = L"QuimbelKovaExtensions.dll";

enum class ReleasePoint { AfterInitialize, Initializing, Scanning, Connecting, Disconnecting, Idle, DuringQuery, Never, Count };

const char* const kPointNames[] = {"right after Initialize", "while initialising", "while scanning",
                                   "while connecting",      "while disconnecting", "while idle",
                                   "while a query runs",    "never initialised"};

class ReleaseRun {
public:
    ReleaseRun(ChaosApplication& application, RunReport& report, uint64_t seed)
        : application_(application), report_(report), random_(seed) {}

    void OneObject(uint64_t number);
    void ThroughTheDll(uint64_t number);

private:
    bool AwaitInit(MessageWindow& window) {
        window.PumpUntil([&] { return window.Count(WM_KOVA_INITIALIZED) + window.Count(WM_KOVA_INITIALIZATION_FAILED) > 0; },
                         20000);
        return window.Count(WM_KOVA_INITIALIZED) > 0;
    }
    void Pause(MessageWindow& window, uint32_t maxMs) { window.PumpFor(static_cast<DWORD>(random_() % (maxMs + 1))); }
    ULONG WindowValue(const MessageWindow& window) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window.Handle())); }

    ChaosApplication& application_;
    RunReport& report_;
    std::mt19937_64 random_;
    FakeDisplay display_;
};

void ReleaseRun::OneObject(uint64_t number) {
    const auto point = static_cast<ReleasePoint>(random_() % static_cast<int>(ReleasePoint::Count));
    const bool onAnotherThread = random_() % 2 == 0;
    const std::string where = "object " + std::to_string(number) + ", released " + kPointNames[static_cast<int>(point)] +
                              (onAnotherThread ? " on another thread" : "");
    if (!WaitForNoChildStandIns(10000)) report_.Fail(where + ": the previous stand-in still runs");
    application_.PrepareSession(random_(), kActions);

    MessageWindow window;
    CKovaExtensions* object = CreateTestObject(display_, application_.PipeName());
    if (!object) {
        report_.Fail(where + ": no object");
        return;
    }
    IKovaExtensions* client = object;
    RequestLedger ledger;
    uint64_t calls = 0;
    auto accepted = [&](HRESULT result) {
        ++calls;
        return result == kova::S_SUCCESS;
    };
    std::thread querier;

    if (point != ReleasePoint::Never) {
        if (accepted(client->Initialize(WindowValue(window)))) ++ledger.inits;
    }
    const bool started = point != ReleasePoint::Never && point != ReleasePoint::AfterInitialize &&
                         point != ReleasePoint::Initializing && AwaitInit(window);
    if (started) {
        switch (point) {
        case ReleasePoint::Scanning:
            if (accepted(client->StartScanForAdapters())) ++ledger.scansAtLeast, ++ledger.scansAtMost;
            Pause(window, 60);
            break;
        case ReleasePoint::Connecting:
            if (accepted(client->StartConnectionToAdapter(nullptr, 0, 0, Default))) ++ledger.connects;
            Pause(window, 100);
            break;
        case ReleasePoint::Disconnecting:
            if (accepted(client->StartConnectionToAdapter(nullptr, 0, 0, Default))) {
                ++ledger.connects;
                window.PumpUntil([&] { return window.Count(WM_KOVA_CONNECTED) + window.Count(WM_KOVA_CONNECTION_FAILED) > 0; },
                                 20000);
            }
            {
                BSTR id = ::SysAllocString(L"KOVA-7F3A-000001");
                if (accepted(client->DisconnectAdapter(id))) ++ledger.disconnects;
                ::SysFreeString(id);
            }
            Pause(window, 50);
            break;
        case ReleasePoint::DuringQuery:
            // The querier holds a reference of its own while it calls, as a client must.
            client->AddRef();
            querier = std::thread([client, count = random_() % 6] {
                for (uint64_t i = 0; i < count; ++i) {
                    BSTR key = ::SysAllocString(L"DefaultAdapterID");
                    BSTR value = nullptr;
                    client->GetHostStatus(key, &value);
                    ::SysFreeString(value);
                    ::SysFreeString(key);
                }
                client->Release();
            });
            Pause(window, 40);
            break;
        default:
            break;
        }
    }
    report_.AddCalls(calls);

    // The final release runs Shutdown when a session is open; it must come back.
    if (onAnotherThread) {
        std::thread releaser([object] { ReleaseObject(object); });
        releaser.join();
    } else {
        ReleaseObject(object);
    }
    if (querier.joinable()) querier.join();
    // Release may come back before the last worker has left: Shutdown's own disconnection is
    // then among the outcomes.
    ledger.shutdowns = 1;
    if (WaitForComponentIdle(window, 30000, &report_, where)) CheckOutcomes(window, ledger, &report_, where);
    if (!WaitForNoChildStandIns(10000)) report_.Fail(where + ": a stand-in was left behind");
}

void ReleaseRun::ThroughTheDll(uint64_t number) {
    const std::string where = "DLL object " + std::to_string(number);
    if (!WaitForNoChildStandIns(10000)) report_.Fail(where + ": the previous stand-in still runs");
    // A scan that takes a second, so that the worker still waits when the object is released.
    application_.PrepareSession(random_(), "correct", "notify_delay_ms=250\n", kKovaCommandPipeName);

    HMODULE dll = ::LoadLibraryW(KovaDllPath().c_str());
    if (!dll) {
        report_.Fail(where + ": the DLL does not load");
        return;
    }
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(::GetProcAddress(dll, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    IKovaExtensions* object = nullptr;
    if (!getClassObject || FAILED(getClassObject(CLSID_KovaExtensions, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateInstance(nullptr, IID_IKovaExtensions, reinterpret_cast<void**>(&object)))) {
        report_.Fail(where + ": no object from the class object");
        if (factory) factory->Release();
        ::FreeLibrary(dll);
        return;
    }
    factory->Release();

    MessageWindow window;
    RequestLedger ledger;
    ledger.shutdowns = 1;
    if (object->Initialize(WindowValue(window)) == kova::S_SUCCESS) ++ledger.inits;
    const bool started = AwaitInit(window);
    const bool scanning = started && object->StartScanForAdapters() == kova::S_SUCCESS;
    if (scanning) ++ledger.scansAtLeast, ++ledger.scansAtMost;
    report_.AddCalls(2 + (started ? 1 : 0));
    Pause(window, 300);
    if (random_() % 2 == 0) {
        std::thread releaser([object] { object->Release(); });
        releaser.join();
    } else {
        object->Release();
    }
    // The last client's release ends the session at once: the scan's one outcome was posted
    // before the release returned, so it is in the window's queue now. Whatever of a worker is
    // still leaving keeps the library loaded through these.
    ::FreeLibrary(dll);
    ::CoFreeUnusedLibrariesEx(0, 0);
    window.PumpQueued();
    if (scanning && window.Count(WM_KOVA_SCAN_COMPLETE) != 1) {
        report_.Fail(where + ": the scan's outcome was not posted when the last release returned");
    }
    const bool unloaded = PumpWhileWaiting(window, [] {
        ::CoFreeUnusedLibrariesEx(0, 0);
        return ::GetModuleHandleW(kDllName) == nullptr;
    }, 30000);
    window.PumpQueued();  // a DLL that has left the process posts nothing more
    if (!unloaded) report_.Fail(where + ": the DLL stayed loaded after its last worker");
    CheckOutcomes(window, ledger, &report_, where);
    if (!WaitForNoChildStandIns(10000)) report_.Fail(where + ": a stand-in was left behind");
}

}  // namespace

int main(int argc, char** argv) {
    const RunOptions options = ParseRunOptions("release", argc, argv, 20);
    RunReport report(options);
    ChaosApplication application("release");
    if (options.baseline) return RunBaseline(application);
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    ReleaseRun run(application, report, options.seed);
    const ProcessResources before = MeasureProcessResources();
    const uint64_t start = NowTicks();
    uint64_t objects = 0;
    do {
        ++objects;
        if (objects % 12 == 2) run.ThroughTheDll(objects);
        else run.OneObject(objects);
    } while (SecondsSince(start) < options.seconds);
    AddRunFigures(report, application, before, MeasureProcessResources(), objects);
    ::CoUninitialize();
    return report.Finish();
}
