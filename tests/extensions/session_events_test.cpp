// What the object does without a running application: the session's notifications as the
// reader thread reports them, the refusals of an object that is not initialised, and the
// initialisations that fail before any pipe is opened.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "base/unique_bstr.h"
#include "com/com_object.h"
#include "extensions/kova_extensions.h"
#include "extensions/state_table.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/support/message_window.h"
#include "tests/support/registry_sandbox.h"

// Allocations through the throwing operator new fail on demand, on the test's own thread or on
// every other one (the object's workers); the nothrow forms always succeed, so that a failure
// shows up in the standard library's strings and containers rather than in buffers that are
// checked for null.
namespace {
// Drives one object directly, with no application behind it. A test places a StateSnapshot in it
// through CKovaExtensionsProbe, feeds OnChannelEvent or calls a public method, then compares
// State() and the messages that reached the fixture's window. Messages are posted, so a test pumps
// the window before it counts them. The initialisation tests write an uninstall entry into a
// registry sandbox first, and those that get as far as a worker wait for its message. The global
// operator new is replaced for the whole test program, but fails only while an AllocationFailures
// object lives.
enum class FailingAllocations { None, OnThread, OnOtherThreads };
// Atomic because workers read it on their own threads while the test thread switches it. None is
// the resting value, which lets every allocation through.
std::atomic<FailingAllocations> g_failingAllocations{FailingAllocations::None};
// Has a meaning only while the mode is not None; the id of an earlier use stays in it afterwards.
std::atomic<DWORD> g_failingThread{0};

// Runs inside the throwing operator new, so it must not allocate: it would call itself without
// end. It only reads two atomics and the thread id.
bool AllocationFails() {
    switch (g_failingAllocations.load()) {
    case FailingAllocations::OnThread: return ::GetCurrentThreadId() == g_failingThread.load();
    case FailingAllocations::OnOtherThreads: return ::GetCurrentThreadId() != g_failingThread.load();
    default: return false;
    }
}

// Kept out of line, so that the compiler does not pair malloc with the library's delete.
__attribute__((noinline)) void* Allocate(std::size_t size) { return std::malloc(size ? size : 1); }

// Failures last as long as the object's scope, and "the thread" is the one that constructs it.
// Scopes must not nest: the destructor sets None instead of the previous mode, so an inner object
// would end the outer one's failures too.
class AllocationFailures {
public:
    explicit AllocationFailures(FailingAllocations mode) {
        // The thread goes in before the mode. In the other order a thread could see the new mode
        // with an old id, and an allocation could fail on the wrong side.
        g_failingThread = ::GetCurrentThreadId();
        g_failingAllocations = mode;
    }
    // Also runs when an ASSERT leaves the test early, so that the failures never reach the next
    // test.
    ~AllocationFailures() { g_failingAllocations = FailingAllocations::None; }
};
}  // namespace

void* operator new(std::size_t size) {
    // A request for 0 bytes becomes malloc(1) in Allocate: malloc(0) may return null, which the
    // next line would take for a failure.
    void* block = AllocationFails() ? nullptr : Allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}
// Goes through the replaced scalar form, so arrays fail under the same conditions.
void* operator new[](std::size_t size) { return ::operator new(size); }
// Has to be replaced as well: the library's own nothrow form calls the throwing one and turns its
// exception into null, so it would fail on demand too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// The library's operator delete frees with std::free, which matches Allocate.

namespace {

// A subkey path below the sandbox's MachineRoot(). All entries of a test share it, so a later
// InstallEntry overwrites the values of an earlier one.
const wchar_t kUninstallEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuimbelKova";

// Gives each test a fresh object and window. The fixture holds one reference, taken in SetUp and
// given back in TearDown; the window, being a member, is destroyed only after that release.
class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, ComObject<CKovaExtensions>::CreateInstance(&object_));
        object_->AddRef();
    }
    void TearDown() override {
        // Tests leave ready, connected or shutting-down states that no session backs. The default
        // snapshot must replace them while the reference is still held, before the release.
        CKovaExtensionsProbe::SetState(*object_, StateSnapshot());  // nothing to shut down
        object_->Release();
    }
    ComObject<CKovaExtensions>* object_ = nullptr;
    MessageWindow window_;
};

using SessionEventsTest = ObjectTest;

// A ready session without a connection. The window may be null where a test expects no message, as
// in the busy-object test.
StateSnapshot Ready(HWND window, bool scanning = false) {
    StateSnapshot snapshot;
    snapshot.life = Life::kReady;
    snapshot.scanning = scanning;
    snapshot.window = window;
    return snapshot;
}

// Works on its own copy, so a Ready(...) temporary can be passed straight in. The fixed adapter id
// is what the disconnection test later looks for in the message text.
StateSnapshot WithConnection(StateSnapshot snapshot, ConnectionState state) {
    snapshot.hasConnection = true;
    snapshot.connection.state = state;
    snapshot.connection.adapterId = L"KOVA-7F3A-000001";
    return snapshot;
}

// The same event is sent to a ready object with and without the scanning flag, so the flag alone
// decides. SetState replaces the whole snapshot, so the second part counts from 0: one event with
// an id and one with null make 2.
TEST_F(SessionEventsTest, AdapterDiscoveredIsCountedAndPostedOnlyWhileScanning) {
    CKovaExtensionsProbe::SetState(*object_, Ready(window_.Handle()));
    CKovaExtensions::OnChannelEvent(object_, NK_ADAPTER_DISCOVERED, L"KOVA-7F3A-000001");
    EXPECT_EQ(0, CKovaExtensionsProbe::Snapshot(*object_).adaptersFound);

    CKovaExtensionsProbe::SetState(*object_, Ready(window_.Handle(), true));
    CKovaExtensions::OnChannelEvent(object_, NK_ADAPTER_DISCOVERED, L"KOVA-7F3A-000002");
    CKovaExtensions::OnChannelEvent(object_, NK_ADAPTER_DISCOVERED, nullptr);
    EXPECT_EQ(2, CKovaExtensionsProbe::Snapshot(*object_).adaptersFound);
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED | ST_SCANNING), object_->State());

    window_.PumpQueued();  // the calls post before they return
    ASSERT_EQ(2u, window_.Messages().size());
    EXPECT_EQ(static_cast<UINT>(WM_KOVA_ADAPTER_DISCOVERED), window_.Messages()[0].message);
    EXPECT_EQ(static_cast<WPARAM>(RC_SUCCESS), window_.Messages()[0].wParam);
    EXPECT_EQ(L"KOVA-7F3A-000002", window_.Messages()[0].text);
    EXPECT_NE(0, window_.Messages()[1].lParam);  // an empty string, not a null one
    EXPECT_EQ(L"", window_.Messages()[1].text);
}

// A disconnection that nobody asked for: posted at once for a connection in place or being
// made (the connection's own outcome still follows), left to whoever takes a connection down,
// and nothing for one whose CONNECT has not gone out yet.
TEST_F(SessionEventsTest, ADisconnectionIsPostedOnlyWhereNobodyElseReportsIt) {
    struct Case {
        ConnectionState phase;
        bool posted;
        // The expected State() once the event has been handled. Only kConnected loses its phase
        // bit and falls back to ST_INITIALIZED; the other phases keep theirs, since a worker still
        // has to finish them.
        DWORD after;
    } cases[] = {
        {ConnectionState::kConnected, true, ST_INITIALIZED},
        {ConnectionState::kSent, true, ST_INITIALIZED | ST_CONNECTING},
        {ConnectionState::kConfirmed, false, ST_INITIALIZED | ST_CONNECTING},  // after the worker's report
        {ConnectionState::kDisconnecting, false, ST_INITIALIZED | ST_DISCONNECTING},
        {ConnectionState::kChecking, false, ST_INITIALIZED | ST_CONNECTING},
        {ConnectionState::kStarting, false, ST_INITIALIZED | ST_CONNECTING},
    };
    for (const Case& c : cases) {
        window_.Clear();
        CKovaExtensionsProbe::SetState(*object_, WithConnection(Ready(window_.Handle()), c.phase));
        CKovaExtensions::OnChannelEvent(object_, NK_DISCONNECTED, nullptr);
        // Checked before the pump: the state changes within the call itself and does not depend on
        // the window handling a message.
        EXPECT_EQ(c.after, object_->State()) << static_cast<int>(c.phase);
        window_.PumpQueued();
        ASSERT_EQ(c.posted ? 1u : 0u, window_.Count(WM_KOVA_DISCONNECTED)) << static_cast<int>(c.phase);
        // A case that posts nothing has no last message to look at.
        if (!c.posted) continue;
        EXPECT_EQ(static_cast<WPARAM>(RC_CONNECTION_DROPPED), window_.Last(WM_KOVA_DISCONNECTED)->wParam);
        // The event carried null, so this text can only come from the adapter id kept in the
        // object's connection.
        EXPECT_EQ(L"KOVA-7F3A-000001", window_.Last(WM_KOVA_DISCONNECTED)->text);
    }
}

TEST_F(SessionEventsTest, NotificationsThatDecideNothingHereChangeNothing) {
    // Disconnected without a connection; connected and connection-failed in any state.
    CKovaExtensionsProbe::SetState(*object_, Ready(window_.Handle(), true));
    // Scanning but without a connection: there is nothing that could drop. The message check at
    // the end of the test covers this event too.
    CKovaExtensions::OnChannelEvent(object_, NK_DISCONNECTED, nullptr);
    for (const StateSnapshot& state : {WithConnection(Ready(window_.Handle()), ConnectionState::kConnected),
                                       Ready(window_.Handle())}) {
        CKovaExtensionsProbe::SetState(*object_, state);
        const DWORD before = object_->State();
        CKovaExtensions::OnChannelEvent(object_, NK_CONNECTED, nullptr);
        CKovaExtensions::OnChannelEvent(object_, NK_CONNECTION_FAILED, nullptr);
        // Neither state in the loop is scanning, so the end of a scan has nothing to end here.
        CKovaExtensions::OnChannelEvent(object_, NK_SCAN_COMPLETE, nullptr);
        EXPECT_EQ(before, object_->State());
    }
    // One pump for all the events above: a message from any of them would still be in the queue.
    window_.PumpQueued();
    EXPECT_TRUE(window_.Messages().empty());
}

using UninitialisedObjectTest = ObjectTest;

TEST_F(UninitialisedObjectTest, SessionMethodsRefuseAndStateStaysZero) {
    UniqueBstr id(L"KOVA-7F3A-000001");
    UniqueBstr key(L"KovaConnectionInUse");
    UniqueBstr media(L"Media");
    UniqueBstr all(L"AllOnTheNetwork");
    UniqueBstr value;
    EXPECT_EQ(E_NOT_INITIALIZED, object_->Shutdown());
    EXPECT_EQ(E_NOT_INITIALIZED, object_->StartScanForAdapters());
    // Arguments that are wrong in themselves are refused before readiness is looked at: 1 or -1
    // gives E_INVALID_PARAMETER, while 0 and 0 get as far as E_NOT_INITIALIZED.
    EXPECT_EQ(E_INVALID_PARAMETER, object_->StartConnectionToAdapter(id.Get(), 1, 0, Extended));
    EXPECT_EQ(E_INVALID_PARAMETER, object_->StartConnectionToAdapter(id.Get(), 0, -1, Extended));
    EXPECT_EQ(E_NOT_INITIALIZED, object_->StartConnectionToAdapter(id.Get(), 0, 0, Extended));
    EXPECT_EQ(E_NOT_INITIALIZED, object_->DisconnectAdapter(nullptr));
    EXPECT_EQ(E_NOT_INITIALIZED, object_->GetHostStatus(key.Get(), value.Receive()));
    // A null result pointer comes before readiness here, but after it in GetAdapterInformation and
    // GetAdapterList below. Clients can see this order, so a change to it fails the test.
    EXPECT_EQ(E_INVALID_PARAMETER, object_->GetHostStatus(key.Get(), nullptr));
    EXPECT_EQ(E_NOT_INITIALIZED, object_->GetAdapterInformation(id.Get(), media.Get(), nullptr));
    EXPECT_EQ(E_NOT_INITIALIZED, object_->GetAdapterList(all.Get(), nullptr, nullptr));
    EXPECT_FALSE(value.IsValid());

    // This key is answered without a session, and its lower-case spelling shows that keys are
    // matched regardless of case.
    UniqueBstr agentLoaded(L"agentloaded");
    ASSERT_EQ(S_SUCCESS, object_->GetHostStatus(agentLoaded.Get(), value.Receive()));
    EXPECT_EQ(L"No", value.Text());
    EXPECT_EQ(0u, object_->State());
}

TEST_F(UninitialisedObjectTest, ShuttingDownCountsAsNotReadyForEveryMethod) {
    StateSnapshot shuttingDown;
    shuttingDown.life = Life::kShuttingDown;
    CKovaExtensionsProbe::SetState(*object_, shuttingDown);
    UniqueBstr value;
    EXPECT_EQ(E_NOT_INITIALIZED, object_->Shutdown());
    EXPECT_EQ(E_NOT_INITIALIZED, object_->StartScanForAdapters());
    // The null id goes unnoticed, because readiness is refused first.
    EXPECT_EQ(E_NOT_INITIALIZED, object_->StartConnectionToAdapter(nullptr, 0, 0, Extended));
    UniqueBstr agentLoaded(L"AgentLoaded");
    ASSERT_EQ(S_SUCCESS, object_->GetHostStatus(agentLoaded.Get(), value.Receive()));
    // "Yes" although the other methods refuse: this answer does not follow readiness. The
    // uninitialised object in the test above says "No".
    EXPECT_EQ(L"Yes", value.Text());
}

class InitializeWithoutLaunchTest : public ObjectTest {
protected:
    // Writes the values that the version test and the launch read. An empty folder writes no
    // InstallLocation and does not remove one left by an earlier call in the same test.
    void InstallEntry(const wchar_t* displayName, DWORD major, DWORD minor, const std::wstring& folder) {
        SetRegistryString(sandbox_.MachineRoot(), kUninstallEntry, L"DisplayName", displayName);
        SetRegistryDword(sandbox_.MachineRoot(), kUninstallEntry, L"VersionMajor", major);
        SetRegistryDword(sandbox_.MachineRoot(), kUninstallEntry, L"VersionMinor", minor);
        if (!folder.empty()) SetRegistryString(sandbox_.MachineRoot(), kUninstallEntry, L"InstallLocation", folder);
    }
    RegistrySandbox sandbox_;
};

TEST_F(InitializeWithoutLaunchTest, HostCapabilityReadsTheEntryAnewOnEveryCall) {
    // Uses EXPECT because a fatal gtest assertion needs a function that returns void, and this one
    // returns the text.
    auto capability = [&](const wchar_t* key) {
        UniqueBstr keyText(key);
        UniqueBstr value;
        EXPECT_EQ(S_SUCCESS, object_->GetHostCapability(keyText.Get(), value.Receive())) << key;
        return value.Text();
    };
    // A missing entry is an answer and not an error: the call succeeds with "No" and an empty
    // version.
    EXPECT_EQ(L"No", capability(L"KovaSupported"));
    EXPECT_EQ(L"", capability(L"KovaVersion"));
    // The long display name has a version but no launch command line.
    InstallEntry(L"Quimbel(R) Sendora", 2, 1, L"Z:\\Apps\\Kova\\");
    EXPECT_EQ(L"No", capability(L"kovasupported"));
    EXPECT_EQ(L"2.1", capability(L"KOVAVERSION"));
    InstallEntry(L"Quimbel(R) Kova", 3, 7, L"Z:\\Apps\\Kova\\");
    EXPECT_EQ(L"Yes", capability(L"KovaSupported"));
    EXPECT_EQ(L"3.7", capability(L"KovaVersion"));

    UniqueBstr key(L"AgentLoaded");
    UniqueBstr value;
    EXPECT_EQ(E_KEY_NOT_SUPPORTED, object_->GetHostCapability(key.Get(), value.Receive()));
    EXPECT_EQ(E_KEY_NOT_SUPPORTED, object_->GetHostCapability(nullptr, value.Receive()));
    EXPECT_FALSE(value.IsValid());
    // The key is unsupported as well, so this shows that the null result pointer is checked first.
    EXPECT_EQ(E_INVALID_PARAMETER, object_->GetHostCapability(key.Get(), nullptr));
    EXPECT_EQ(0u, object_->State());
}

TEST_F(InitializeWithoutLaunchTest, RefusesWhatIsNotAWindow) {
    // Version 2.1 is acceptable, so only the window can be the reason for the refusals below.
    InstallEntry(L"Quimbel(R) Kova", 2, 1, L"");
    MessageWindow gone;
    // Read while the window exists; after Destroy the number is well formed but names no window.
    ULONG goneHandle = gone.HandleAsULong();
    gone.Destroy();
    EXPECT_EQ(E_INVALID_PARAMETER, object_->Initialize(0));
    EXPECT_EQ(E_INVALID_PARAMETER, object_->Initialize(goneHandle));
    EXPECT_EQ(0u, object_->State());
}

TEST_F(InitializeWithoutLaunchTest, RefusesAMissingOrTooOldApplication) {
    EXPECT_EQ(E_INVALID_KOVAVERSION, object_->Initialize(window_.HandleAsULong()));
    struct Case {
        DWORD major;
        DWORD minor;
    } tooOld[] = {{2, 0}, {3, 0}, {1, 5}, {0, 0}};
    for (const Case& c : tooOld) {
        InstallEntry(L"Quimbel(R) Kova", c.major, c.minor, L"Z:\\nowhere\\");
        EXPECT_EQ(E_INVALID_KOVAVERSION, object_->Initialize(window_.HandleAsULong())) << c.major << "." << c.minor;
    }
    EXPECT_EQ(0u, object_->State());
    // Refused before anything started: no worker runs that could post later.
    EXPECT_EQ(0, CKovaExtensionsProbe::Workers(*object_));
    window_.PumpQueued();
    EXPECT_TRUE(window_.Messages().empty());
}

TEST_F(InitializeWithoutLaunchTest, ABusyObjectRefusesBeforeAnythingStarts) {
    // An acceptable version again, so that the refusals come from the object's state alone.
    InstallEntry(L"Quimbel(R) Kova", 2, 1, L"Z:\\nowhere\\");
    StateSnapshot initializing;
    initializing.life = Life::kInitializing;
    StateSnapshot shuttingDown;
    shuttingDown.life = Life::kShuttingDown;
    struct Case {
        // A shutting-down object answers S_ALREADY_INITIALIZED here, although the session methods
        // treat the same state as not initialised.
        StateSnapshot state;
        ReturnCode result;
    } cases[] = {{initializing, E_INITIALIZING},
                 {WithConnection(Ready(nullptr), ConnectionState::kConnected), S_ALREADY_INITIALIZED},
                 {shuttingDown, S_ALREADY_INITIALIZED}};
    for (const Case& c : cases) {
        CKovaExtensionsProbe::SetState(*object_, c.state);
        const DWORD before = object_->State();
        EXPECT_EQ(static_cast<HRESULT>(c.result), object_->Initialize(window_.HandleAsULong())) << std::hex << before;
        EXPECT_EQ(before, object_->State());
    }
}

TEST_F(InitializeWithoutLaunchTest, OnlyTheLongDisplayNameGivesAVersionButNoApplication) {
    InstallEntry(L"Quimbel(R) Sendora", 2, 1, L"Z:\\nowhere\\");
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed initialisation may be repeated
        // Without this the second attempt would find the first one's message and not wait for its
        // own.
        window_.Clear();
        // The version passes on the calling thread, so the call succeeds; that no program can be
        // launched is found by the worker and arrives as a message.
        ASSERT_EQ(S_SUCCESS, object_->Initialize(window_.HandleAsULong()));
        ASSERT_TRUE(window_.WaitFor(WM_KOVA_INITIALIZATION_FAILED, 5000));
        EXPECT_EQ(static_cast<WPARAM>(RC_KOVA_APP_NOT_FOUND), window_.Last(WM_KOVA_INITIALIZATION_FAILED)->wParam);
        // The state is already back to 0 when the failure message is seen, which is what lets the
        // loop initialise again.
        EXPECT_EQ(0u, object_->State());
        EXPECT_EQ(0u, window_.Count(WM_KOVA_INITIALIZED));
    }
}

// Here the display name does yield a program to launch, so the failure comes one step later than
// in the test above and has its own code.
TEST_F(InitializeWithoutLaunchTest, AProgramThatCannotBeStartedFailsToStart) {
    // Version 2.5 passes the version test; the folder holds no KovaApp.exe.
    InstallEntry(L"Quimbel(R) Kova", 2, 5, L"Z:\\kova-tests-no-such-folder\\");
    ASSERT_EQ(S_SUCCESS, object_->Initialize(window_.HandleAsULong()));
    ASSERT_TRUE(window_.WaitFor(WM_KOVA_INITIALIZATION_FAILED, 5000));
    EXPECT_EQ(static_cast<WPARAM>(RC_KOVA_FAILED_TO_START), window_.Last(WM_KOVA_INITIALIZATION_FAILED)->wParam);
    EXPECT_EQ(0u, object_->State());
}

TEST_F(InitializeWithoutLaunchTest, AnAllocationThatFailsIsAnErrorValueNotAnException) {
    // The folder name is too long for a string's inline buffer, so copying it must allocate.
    InstallEntry(L"Quimbel(R) Kova", 2, 1, L"Z:\\kova-tests-a-folder-of-some-length\\");
    UniqueBstr key(L"KovaSupported");
    UniqueBstr value;
    HRESULT hr = S_SUCCESS;
    {
        AllocationFailures failing(FailingAllocations::OnThread);
        // Only the call runs under failure. Its result is checked after the scope, because
        // assertions may allocate on this same thread.
        hr = object_->GetHostCapability(key.Get(), value.Receive());
    }
    EXPECT_EQ(E_INTERNAL_ERROR, hr);
    EXPECT_FALSE(value.IsValid());

    // On the init worker the lookup that cannot allocate counts as no application.
    {
        // The test's thread is spared, so the version test in Initialize still passes and the
        // assertions can stay inside. The wait must stay inside too, or the worker could allocate
        // again before its lookup.
        AllocationFailures failing(FailingAllocations::OnOtherThreads);
        ASSERT_EQ(S_SUCCESS, object_->Initialize(window_.HandleAsULong()));
        ASSERT_TRUE(window_.WaitFor(WM_KOVA_INITIALIZATION_FAILED, 5000));
    }
    EXPECT_EQ(static_cast<WPARAM>(RC_KOVA_APP_NOT_FOUND), window_.Last(WM_KOVA_INITIALIZATION_FAILED)->wParam);
    EXPECT_EQ(0u, object_->State());
}

}  // namespace
