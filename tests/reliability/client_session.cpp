#include "tests/reliability/client_session.h"

#include <oleauto.h>

#include "com/module.h"
#include "interface/kova_client.h"
#include "tests/reliability/chaos_application.h"

namespace {

const DWORD kOutcomeWaitMs = 20000;

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

}  // namespace

CKovaExtensions* CreateTestObject(FakeDisplay& display, const std::wstring& pipeName) {
    ComObject<CKovaExtensions>* object = nullptr;
    if (FAILED(ComObject<CKovaExtensions>::CreateInstance(&object)) || !object) return nullptr;
    object->AddRef();
    object->UseSettings(ExtensionsSettings{ReliabilityTimings(), &display.Api(), pipeName});
    return object;
}

bool RunWellBehavedSession(IKovaExtensions* object, MessageWindow& window, RunReport* report,
                           const std::string& where) {
    window.Clear();
    bool good = true;
    auto expect = [&](bool holds, const std::string& what) {
        if (!holds) {
            report->Fail(where + ": " + what);
            good = false;
        }
        return holds;
    };
    auto outcome = [&](UINT message, UINT failure) {
        window.PumpUntil([&] { return window.Count(message) + window.Count(failure) > 0; }, kOutcomeWaitMs);
        return window.Count(message) == 1 && window.Count(failure) == 0;
    };

    if (!expect(object->Initialize(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window.Handle()))) == kova::S_SUCCESS,
                "Initialize was refused")) {
        return false;
    }
    if (!expect(outcome(WM_KOVA_INITIALIZED, WM_KOVA_INITIALIZATION_FAILED), "the session did not start")) return false;

    expect(object->StartScanForAdapters() == kova::S_SUCCESS, "StartScanForAdapters was refused");
    window.PumpUntil([&] { return window.Count(WM_KOVA_SCAN_COMPLETE) > 0; }, kOutcomeWaitMs);
    const PostedMessage* scan = window.Last(WM_KOVA_SCAN_COMPLETE);
    expect(scan && scan->wParam == RC_SUCCESS && scan->lParam == 3 && window.Count(WM_KOVA_ADAPTER_DISCOVERED) == 3,
           "the scan did not find the three adapters");

    expect(object->StartConnectionToAdapter(nullptr, 0, 0, Default) == kova::S_SUCCESS,
           "StartConnectionToAdapter was refused");
    expect(outcome(WM_KOVA_CONNECTED, WM_KOVA_CONNECTION_FAILED), "the default adapter was not connected");

    BSTR connected = nullptr;
    BSTR key = ::SysAllocString(L"ConnectedAdapterID");
    const HRESULT status = object->GetHostStatus(key, &connected);
    ::SysFreeString(key);
    expect(status == kova::S_SUCCESS && connected && std::wstring(connected) == L"KOVA-7F3A-000001",
           "GetHostStatus named " + Narrow(connected ? connected : L"(none)") + " as the connected adapter");
    ::SysFreeString(connected);

    BSTR id = ::SysAllocString(L"KOVA-7F3A-000001");
    expect(object->DisconnectAdapter(id) == kova::S_SUCCESS, "DisconnectAdapter was refused");
    ::SysFreeString(id);
    window.PumpUntil([&] { return window.Count(WM_KOVA_DISCONNECTED) + window.Count(WM_KOVA_DISCONNECT_FAILED) > 0; },
                     kOutcomeWaitMs);
    const PostedMessage* disconnected = window.Last(WM_KOVA_DISCONNECTED);
    expect(disconnected && disconnected->wParam == RC_USER_DISCONNECTED && disconnected->text == L"KOVA-7F3A-000001",
           "the adapter was not disconnected as asked");

    expect(object->Shutdown() == kova::S_SUCCESS, "Shutdown failed");
    report->AddCalls(7);
    return good;
}

bool WaitForComponentIdle(MessageWindow& window, DWORD timeoutMs, RunReport* report, const std::string& where) {
    // Every object and every worker holds the module: when nothing holds it any more, every
    // message the component will post has been posted.
    const bool idle = PumpWhileWaiting(window, [] { return TheComModule().GetLockCount() == 0; }, timeoutMs);
    window.PumpQueued();
    if (!idle) {
        report->Fail(where + ": objects or workers still alive " + std::to_string(timeoutMs) +
                     " ms after the last release (a hang?)");
    }
    return idle;
}

bool PumpWhileWaiting(MessageWindow& window, const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG start = ::GetTickCount64();
    while (!done()) {
        if (::GetTickCount64() - start >= timeoutMs) return done();
        window.PumpFor(10);
    }
    return true;
}
