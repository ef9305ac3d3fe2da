// ScriptSession end to end, as a client sees it: both DLLs registered in the prefix's own
// registry, the session created through COM by its class id, the component created by the
// session through COM, and the stand-in application installed as the Kova application and
// launched by Initialize (scenario through KOVA_APP_SCENARIO, inherited). These tests change
// the prefix's registration and serve the fixed pipe name: CTest runs them under both locks.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "QuimbelKovaLib.h"
#include "QuimbelKovaScriptLib.h"
#include "base/unique_bstr.h"
#include "com/com_ptr.h"
#include "kova_client.h"
#include "tests/script/recording_sink.h"
#include "tests/support/child_processes.h"
#include "tests/support/paths.h"
#include "tests/support/trace_capture.h"

namespace {

const wchar_t kUninstallEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuimbelKova";
const wchar_t kPipePath[] = L"\\\\.\\pipe\\KovaAppCommandPipe";

HRESULT CallExport(const std::wstring& dll, const char* name) {
    HMODULE module = ::LoadLibraryW(dll.c_str());
    if (!module) return HRESULT_FROM_WIN32(::GetLastError());
    auto function =
        reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    HRESULT hr = function ? function() : E_NOINTERFACE;
    ::FreeLibrary(module);
    return hr;
}

void SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void SetDword(HKEY key, const wchar_t* name, DWORD value) {
    ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// Registers both DLLs machine-wide and installs the stand-in under the application's real
// Uninstall entry, for the whole program; takes everything away again at the end.
class InstalledEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(S_OK, CallExport(WinePathFromUnix(KOVA_DLL_PATH), "DllRegisterServer"));
        ASSERT_EQ(S_OK, CallExport(WinePathFromUnix(KOVA_SCRIPT_DLL_PATH), "DllRegisterServer"));
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallEntry, 0, nullptr, 0, KEY_WRITE,
                                                   nullptr, &key, nullptr));
        SetString(key, L"DisplayName", L"Quimbel(R) Kova");
        SetDword(key, L"VersionMajor", 2);
        SetDword(key, L"VersionMinor", 1);
        SetString(key, L"InstallLocation", WinePathFromUnix(KOVA_APP_DIR) + L"\\");
        ::RegCloseKey(key);
    }
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallEntry);
        CallExport(WinePathFromUnix(KOVA_SCRIPT_DLL_PATH), "DllUnregisterServer");
        CallExport(WinePathFromUnix(KOVA_DLL_PATH), "DllUnregisterServer");
    }
};

std::wstring TempFilePath(const wchar_t* suffix) { return UniqueTempPath(L"kova_script", suffix); }

bool StandInRuns() { return !ChildProcesses(::GetCurrentProcessId(), L"KovaApp.exe").empty(); }

// Until the stand-in of this process has ended and nobody serves the pipe.
bool WaitForApplicationEnd(DWORD timeoutMs = 20000) {
    ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        bool pipeGone = !::WaitNamedPipeW(kPipePath, 1) && ::GetLastError() == ERROR_FILE_NOT_FOUND;
        if (pipeGone && !StandInRuns()) return true;
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(20);
    }
}

// Ends the stand-in that this process launched at once, as a crash would.
bool TerminateStandIn() { return TerminateChildProcesses(::GetCurrentProcessId(), L"KovaApp.exe"); }

// The script DLL leaves the process once nothing holds it: no session, no event object, no
// window thread (which holds the DLL until it has ended).
bool ScriptDllUnloads(DWORD timeoutMs = 10000) {
    ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        ::CoFreeUnusedLibrariesEx(0, 0);
        if (!::GetModuleHandleW(L"QuimbelKovaScript.dll")) return true;
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(20);
    }
}

class ScriptSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(WaitForApplicationEnd()) << "an earlier stand-in still serves the pipe"; }
    void TearDown() override {
        EXPECT_TRUE(WaitForApplicationEnd());
        if (logSet_) ::SetEnvironmentVariableW(L"KOVA_APP_LOG", nullptr);
        EXPECT_TRUE(ScriptDllUnloads());
        for (const std::wstring& path : files_) ::DeleteFileW(path.c_str());
    }

    // The scenario that the next launched application plays.
    void UseScenario(const std::string& scenario) {
        std::wstring path = TempFilePath(L".scenario");
        files_.push_back(path);
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD written = 0;
        ::WriteFile(file, scenario.data(), static_cast<DWORD>(scenario.size()), &written, nullptr);
        ::CloseHandle(file);
        ::SetEnvironmentVariableW(L"KOVA_APP_SCENARIO", path.c_str());
    }

    // The request log of the applications launched from now on in this test.
    std::wstring UseRequestLog() {
        std::wstring path = TempFilePath(L".log");
        files_.push_back(path);
        ::SetEnvironmentVariableW(L"KOVA_APP_LOG", path.c_str());
        logSet_ = true;
        return path;
    }

    // The request words of a log ("START", "SHUTDOWN"...).
    static std::vector<std::string> RequestWords(const std::wstring& path) {
        std::vector<std::string> words;
        std::ifstream log(path.c_str(), std::ios::binary);
        for (std::string line; std::getline(log, line);) words.push_back(line.substr(0, line.find(':')));
        return words;
    }

    static ComPtr<IScriptSession> NewSession() {
        ComPtr<IScriptSession> session;
        EXPECT_EQ(S_OK, ::CoCreateInstance(CLSID_ScriptSession, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptSession,
                                           session.ReceiveVoid()));
        return session;
    }

    // The next event, or one named "none" after the time-out.
    static EventFields Next(IScriptSession* session, LONG timeoutMs = 15000) {
        EventFields result;
        ComPtr<IDispatch> dispatch;
        if (FAILED(session->WaitForEvent(timeoutMs, dispatch.Receive())) || !ReadEventFields(dispatch.Get(), &result)) {
            result.name = L"none";
        }
        return result;
    }

    static LONG Call(HRESULT (STDMETHODCALLTYPE IScriptSession::*method)(LONG*), IScriptSession* session) {
        LONG result = -1;
        HRESULT hr = (session->*method)(&result);
        return FAILED(hr) ? static_cast<LONG>(hr) : result;
    }

    static void Initialize(IScriptSession* session) {
        ASSERT_EQ(0, Call(&IScriptSession::Initialize, session));
        ASSERT_EQ(L"Initialized", Next(session).name);
    }

    std::vector<std::wstring> files_;
    bool logSet_ = false;
};

const char kOneAdapter[] =
    "adapter=KOVA-7F3A-000001|Living Room TV|3.2.1|Available|AT_AUDIO_VIDEO|-42\n"
    "default_adapter=KOVA-7F3A-000001\n";

TEST_F(ScriptSessionTest, ManyEventsInABurstNoneLostAndInOrder) {
    UseScenario("generate_adapters=400\n");
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    Initialize(session.Get());
    ASSERT_EQ(0, Call(&IScriptSession::StartScan, session.Get()));
    for (int i = 1; i <= 400; ++i) {
        wchar_t id[32];
        ::swprintf(id, 32, L"KOVA-GEN-%06d", i);
        EventFields event = Next(session.Get());
        ASSERT_EQ(L"AdapterDiscovered", event.name) << "event " << i;
        ASSERT_EQ(id, event.adapterId);
    }
    EventFields complete = Next(session.Get());
    EXPECT_EQ(L"ScanComplete", complete.name);
    EXPECT_EQ(400, complete.count);
    EXPECT_EQ(0, Call(&IScriptSession::Shutdown, session.Get()));
}

TEST_F(ScriptSessionTest, TwoSessionsInOneProcessEachGetTheirOwnEvents) {
    UseScenario(kOneAdapter);
    ComPtr<IScriptSession> first = NewSession();
    ComPtr<IScriptSession> second = NewSession();
    ASSERT_TRUE(first && second);
    Initialize(first.Get());
    ASSERT_EQ(0, Call(&IScriptSession::StartScan, first.Get()));
    EXPECT_EQ(L"AdapterDiscovered", Next(first.Get()).name);
    EXPECT_EQ(L"ScanComplete", Next(first.Get()).name);
    EXPECT_EQ(L"none", Next(second.Get(), 200).name) << "the first session's events stay in its own queue";
    EXPECT_EQ(0, Call(&IScriptSession::Shutdown, first.Get()));
    ASSERT_TRUE(WaitForApplicationEnd());

    // The application serves one client at a time: the second session starts its own.
    Initialize(second.Get());
    EXPECT_EQ(L"none", Next(first.Get(), 200).name);
    EXPECT_EQ(0, Call(&IScriptSession::Shutdown, second.Get()));
}

TEST_F(ScriptSessionTest, ReleaseWhileEventsAreQueued) {
    UseScenario("generate_adapters=50\n");
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    Initialize(session.Get());
    ASSERT_EQ(0, Call(&IScriptSession::StartScan, session.Get()));
    LONG pending = 0;
    for (ULONGLONG deadline = ::GetTickCount64() + 15000; pending < 51 && ::GetTickCount64() < deadline;) {
        session->get_PendingEvents(&pending);
        if (pending < 51) ::Sleep(10);
    }
    ASSERT_EQ(51, pending) << "50 discoveries and the scan's end, not taken";
    session.Reset();  // the component's release ends the session; the queue's strings go with it
}

TEST_F(ScriptSessionTest, ReleaseWhileTheComponentsWorkerRuns) {
    // Each discovery a while after the previous one: the scan worker is still waiting when the
    // session goes, and holds the component until the scan has ended.
    UseScenario(std::string(kOneAdapter) +
                "adapter=KOVA-7F3A-000002|Kitchen Speaker|2.0.4|Available|AT_AUDIO_ONLY|-70\n"
                "notify_delay_ms=400\n");
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    Initialize(session.Get());
    ASSERT_EQ(0, Call(&IScriptSession::StartScan, session.Get()));
    session.Reset();
}

TEST_F(ScriptSessionTest, ReleaseWhileTheApplicationStarts) {
    UseScenario(kOneAdapter);
    const std::wstring log = UseRequestLog();
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    ASSERT_EQ(0, Call(&IScriptSession::Initialize, session.Get()));
    // The component's init worker still runs: it starts the application, opens the session
    // and, holding the last reference, ends it again. The release takes the window's messages
    // until the component object is gone, so all of that is over when it returns.
    session.Reset();
    EXPECT_EQ((std::vector<std::string>{"START", "SHUTDOWN"}), RequestWords(log));
}

TEST_F(ScriptSessionTest, ReleaseWhileConnectedEndsTheConnectionAndTheApplication) {
    UseScenario(kOneAdapter);
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    Initialize(session.Get());
    VARIANT id, mode, missing;
    ::VariantInit(&id);
    ::VariantInit(&mode);
    ::VariantInit(&missing);
    id.vt = VT_BSTR;
    id.bstrVal = ::SysAllocString(L"");  // the default adapter
    mode.vt = VT_I4;
    mode.lVal = Extended;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    LONG result = -1;
    EXPECT_EQ(S_OK, session->Connect(id, mode, missing, missing, &result));
    ::VariantClear(&id);
    EXPECT_EQ(0, result);
    EXPECT_EQ(L"Connected", Next(session.Get()).name);
    session.Reset();
}

TEST_F(ScriptSessionTest, AFailingComponentCallRaisesItsCodeWithDescriptionAndASuccessClearsIt) {
    UseScenario(kOneAdapter);
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    VARIANT key;
    ::VariantInit(&key);
    key.vt = VT_BSTR;
    key.bstrVal = ::SysAllocString(L"KovaConnectionInUse");
    UniqueBstr value;
    EXPECT_EQ(kova::E_NOT_INITIALIZED, session->HostStatus(key, value.Receive()));
    ::VariantClear(&key);

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, ::GetErrorInfo(0, info.Receive()));
    UniqueBstr description, source;
    GUID guid{};
    info->GetDescription(description.Receive());
    info->GetSource(source.Receive());
    info->GetGUID(&guid);
    EXPECT_EQ(0u, description.Text().find(L"E_NOT_INITIALIZED: the object is not initialised"))
        << std::string(description.Text().begin(), description.Text().end());
    EXPECT_EQ(L"QuimbelKovaExtensions.ScriptSession", source.Text());
    EXPECT_TRUE(::IsEqualGUID(IID_IScriptSession, guid));

    // A success code is a result, not an error; a success leaves no error information.
    EXPECT_EQ(S_OK, session->get_ApiVersion(value.Receive()));
    EXPECT_EQ(L"1.0", value.Text());
    EXPECT_EQ(S_FALSE, ::GetErrorInfo(0, info.Receive()));
    Initialize(session.Get());
    EXPECT_EQ(kova::S_ALREADY_INITIALIZED, Call(&IScriptSession::Initialize, session.Get()));
    EXPECT_EQ(S_FALSE, ::GetErrorInfo(0, info.Receive()));
    EXPECT_EQ(0, Call(&IScriptSession::Shutdown, session.Get()));
}

// ---- Events to sinks, with the component and the stand-in.

const char kThreeAdapters[] =
    "adapter=KOVA-7F3A-000001|Living Room TV|3.2.1|Available|AT_AUDIO_VIDEO|-42\n"
    "adapter=KOVA-7F3A-000002|Kitchen Speaker|2.0.4|Available|AT_AUDIO_ONLY|-70\n"
    "adapter=KOVA-7F3A-000003|Meeting Room Display|3.1.0|Available|AT_AUDIO_VIDEO|-61\n"
    "default_adapter=KOVA-7F3A-000001\n";

struct TestVariant {
    VARIANT v;
    explicit TestVariant(const wchar_t* text) {
        ::VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = ::SysAllocString(text);
    }
    ~TestVariant() { ::VariantClear(&v); }
};

VARIANT Missing() {
    VARIANT missing;
    ::VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return missing;
}

// A client that drives the whole session from its handlers, as an event-driven script does:
// each step starts the next, on this thread, from its message loop.
TEST_F(ScriptSessionTest, SinksGetAWholeSessionInOrderOnTheCreatingThreadAndMayCallTheSession) {
    UseScenario(kThreeAdapters);
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    IScriptSession* raw = session.Get();
    std::vector<HRESULT> calls;
    RecordingSink driver([&](const SinkCall& call) {
        LONG result = -1;
        if (call.name == L"Initialized") calls.push_back(raw->StartScan(&result));
        if (call.name == L"ScanComplete") {
            TestVariant id(L""), mode(L"Extended");
            calls.push_back(raw->Connect(id.v, mode.v, Missing(), Missing(), &result));
        }
        if (call.name == L"Connected") {
            TestVariant id(L"KOVA-7F3A-000001");
            calls.push_back(raw->Disconnect(id.v, &result));
        }
        return S_OK;
    });
    RecordingSink watcher;
    ASSERT_NE(0u, AdviseSink(raw, &driver));
    ASSERT_NE(0u, AdviseSink(raw, &watcher));
    ASSERT_EQ(0, Call(&IScriptSession::Initialize, raw));
    ASSERT_TRUE(PumpMessagesUntil([&] { return watcher.CallCount() == 7; }, 30000)) << watcher.CallCount();

    const std::vector<std::wstring> expected = {L"Initialized",       L"AdapterDiscovered", L"AdapterDiscovered",
                                                L"AdapterDiscovered", L"ScanComplete",      L"Connected",
                                                L"Disconnected"};
    EXPECT_EQ(expected, driver.Names());
    EXPECT_EQ(expected, watcher.Names());
    std::vector<SinkCall> seen = watcher.Calls();
    for (const SinkCall& call : seen) EXPECT_EQ(::GetCurrentThreadId(), call.thread) << "on the creating thread";
    EXPECT_EQ(L"KOVA-7F3A-000003", seen[3].adapterId);
    EXPECT_EQ(3, seen[4].count);
    EXPECT_EQ(L"RC_SUCCESS", seen[4].reason);
    EXPECT_EQ(L"KOVA-7F3A-000001", seen[6].adapterId);
    EXPECT_EQ(L"RC_USER_DISCONNECTED", seen[6].reason);
    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, S_OK}), calls) << "the handlers' calls of the session";
    LONG pending = -1;
    raw->get_PendingEvents(&pending);
    EXPECT_EQ(0, pending);
    EXPECT_EQ(0, Call(&IScriptSession::Shutdown, raw));
}

// The application killed: the session raises ApplicationEnded (to its sinks, or into the queue
// without them) after the other events of that moment, and is then not initialised.
TEST_F(ScriptSessionTest, TheApplicationsEndRaisesApplicationEndedAndInitializeStartsAgain) {
    struct Case {
        const char* what;
        const char* scenario;
        bool sinks;
        std::vector<std::wstring> events;  // after the kill
    } cases[] = {
        {"idle", "", true, {L"ApplicationEnded"}},
        {"connected", "", false, {L"Disconnected RC_CONNECTION_DROPPED", L"ApplicationEnded"}},
        {"scanning", "notify_delay_ms=300\n", true, {L"ScanComplete RC_INTERNAL_ERROR", L"ApplicationEnded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseScenario(std::string(kThreeAdapters) + c.scenario);
        ComPtr<IScriptSession> session = NewSession();
        ASSERT_TRUE(session);
        RecordingSink sink;
        if (c.sinks) {
            ASSERT_NE(0u, AdviseSink(session.Get(), &sink));
        }
        // The next event, from the sink or the queue, as "Name Reason" (the reason when it has one).
        size_t taken = 0;
        auto next = [&]() -> std::wstring {
            if (!c.sinks) {
                EventFields event = Next(session.Get());
                return event.reason.empty() || event.reason == L"RC_SUCCESS" ? event.name : event.name + L" " + event.reason;
            }
            if (!PumpMessagesUntil([&] { return sink.CallCount() > taken; })) return L"none";
            SinkCall call = sink.Calls()[taken++];
            return call.reason.empty() || call.reason == L"RC_SUCCESS" ? call.name : call.name + L" " + call.reason;
        };
        ASSERT_EQ(0, Call(&IScriptSession::Initialize, session.Get()));
        ASSERT_EQ(L"Initialized", next());
        LONG result = -1;
        if (std::string(c.what) == "connected") {
            TestVariant id(L""), mode(L"Default");
            ASSERT_EQ(S_OK, session->Connect(id.v, mode.v, Missing(), Missing(), &result));
            ASSERT_EQ(L"Connected", next());
        } else if (std::string(c.what) == "scanning") {
            ASSERT_EQ(S_OK, session->StartScan(&result));
            ASSERT_EQ(L"AdapterDiscovered", next());  // the next one is 300 ms away
        }
        UseScenario(kThreeAdapters);
        ASSERT_TRUE(TerminateStandIn());
        std::vector<std::wstring> events;
        for (size_t i = 0; i < c.events.size(); ++i) events.push_back(next());
        EXPECT_EQ(c.events, events);
        EXPECT_EQ(kova::E_NOT_INITIALIZED, Call(&IScriptSession::Shutdown, session.Get())) << "not initialised";

        // A new application and session.
        ASSERT_EQ(0, Call(&IScriptSession::Initialize, session.Get()));
        EXPECT_EQ(L"Initialized", next());
        EXPECT_EQ(0, Call(&IScriptSession::Shutdown, session.Get()));
        ASSERT_TRUE(WaitForApplicationEnd());
    }
}

// Early-bound clients and .NET's interop load the library from the registry by the LIBID that
// the header names, and find the class's source interface there.
TEST_F(ScriptSessionTest, TheRegisteredLibraryHoldsTheClassWithItsSourceInterface) {
    ComPtr<ITypeLib> library;
    ASSERT_EQ(S_OK, ::LoadRegTypeLib(LIBID_QuimbelKovaScriptLib, 1, 0, LOCALE_NEUTRAL, library.Receive()));
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(CLSID_ScriptSession, coclass.Receive()));
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, coclass->GetTypeAttr(&attributes));
    const WORD implemented = attributes->cImplTypes;
    coclass->ReleaseTypeAttr(attributes);
    ASSERT_EQ(2, implemented);
    struct Implemented {
        GUID iid;
        INT flags;
    } expected[] = {{IID_IScriptSession, IMPLTYPEFLAG_FDEFAULT},
                    {DIID_IScriptSessionEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
    for (UINT i = 0; i < 2; ++i) {
        INT flags = 0;
        HREFTYPE reference = 0;
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(i, &flags));
        ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(i, &reference));
        ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(reference, info.Receive()));
        ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
        EXPECT_TRUE(::IsEqualGUID(expected[i].iid, attributes->guid)) << i;
        EXPECT_EQ(TKIND_DISPATCH, attributes->typekind);
        info->ReleaseTypeAttr(attributes);
        EXPECT_EQ(expected[i].flags, flags) << i;
    }

    // The session hands out the same class.
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    ComPtr<IProvideClassInfo> provider;
    ASSERT_EQ(S_OK, session->QueryInterface(IID_IProvideClassInfo, provider.ReceiveVoid()));
    ComPtr<ITypeInfo> handed;
    ASSERT_EQ(S_OK, provider->GetClassInfo(handed.Receive()));
    ASSERT_EQ(S_OK, handed->GetTypeAttr(&attributes));
    EXPECT_TRUE(::IsEqualGUID(CLSID_ScriptSession, attributes->guid));
    EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
    handed->ReleaseTypeAttr(attributes);
}

// Pumps this (single-threaded) apartment's messages until `thread` has ended: calls from other
// apartments reach the session through them.
void PumpUntilEnded(HANDLE thread) {
    for (;;) {
        DWORD woken = ::MsgWaitForMultipleObjects(1, &thread, FALSE, 30000, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1) return;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    }
}

struct OtherApartmentCalls {
    IStream* stream = nullptr;
    HRESULT unmarshal = E_FAIL;
    std::wstring version;
    std::wstring eventName;
    HRESULT badArgument = S_OK;
};

DWORD WINAPI CallFromTheMta(void* raw) {
    auto* calls = static_cast<OtherApartmentCalls*>(raw);
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        ComPtr<IScriptSession> proxy;
        calls->unmarshal = ::CoGetInterfaceAndReleaseStream(calls->stream, IID_IScriptSession, proxy.ReceiveVoid());
        if (SUCCEEDED(calls->unmarshal)) {
            UniqueBstr version;
            if (SUCCEEDED(proxy->get_ApiVersion(version.Receive()))) calls->version = version.Text();
            ComPtr<IDispatch> dispatch;
            ComPtr<IScriptEvent> event;
            UniqueBstr name;
            if (SUCCEEDED(proxy->WaitForEvent(15000, dispatch.Receive())) && dispatch &&
                SUCCEEDED(dispatch->QueryInterface(IID_IScriptEvent, event.ReceiveVoid())) &&
                SUCCEEDED(event->get_Name(name.Receive()))) {
                calls->eventName = name.Text();
            }
            VARIANT mode;
            ::VariantInit(&mode);
            mode.vt = VT_BSTR;
            mode.bstrVal = ::SysAllocString(L"Sideways");
            LONG result = 0;
            calls->badArgument = proxy->SetScreenMode(mode, &result);
            ::VariantClear(&mode);
        }
    }
    ::CoUninitialize();
    return 0;
}

TEST_F(ScriptSessionTest, ASessionMadeInThisApartmentServesAnotherThroughItsTypeLibrary) {
    UseScenario(kOneAdapter);
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    ASSERT_EQ(0, Call(&IScriptSession::Initialize, session.Get()));  // Initialized waits for the other thread

    OtherApartmentCalls calls;
    ASSERT_EQ(S_OK, ::CoMarshalInterThreadInterfaceInStream(IID_IScriptSession, session.Get(), &calls.stream));
    HANDLE thread = ::CreateThread(nullptr, 0, &CallFromTheMta, &calls, 0, nullptr);
    ASSERT_TRUE(thread);
    PumpUntilEnded(thread);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread, 0));
    ::CloseHandle(thread);

    EXPECT_EQ(S_OK, calls.unmarshal);
    EXPECT_EQ(L"1.0", calls.version);
    EXPECT_EQ(L"Initialized", calls.eventName) << "an event object comes back through its own proxy";
    EXPECT_EQ(kova::E_INVALID_PARAMETER, calls.badArgument);
    // Wine 8: error information does not travel back through the channel to the calling
    // apartment (Windows carries it); the code does, so nothing more is checked here.
    EXPECT_EQ(0, Call(&IScriptSession::Shutdown, session.Get()));
}

}  // namespace

int registered = (::testing::AddGlobalTestEnvironment(new InstalledEnvironment), 0);
