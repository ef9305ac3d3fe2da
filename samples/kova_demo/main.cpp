// The demo client: a COM client of the registered component, as an application would be. It
// creates the object by ProgID, initialises with a message-only window of its own, scans,
// connects the first video adapter, asks about the host and the adapters, disconnects and shuts
// down, printing every window message as it arrives.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "QuimbelKovaLib.h"
#include "base/scoped_bstr.h"
#include "com/com_ptr.h"

namespace {

const char* ReturnCodeName(HRESULT hr) {
    static const char* const kFailures[] = {
        "E_NOT_INITIALIZED",      "E_KOVA_AGENT_NOT_FOUND",   "E_NOT_CONNECTED",      "E_ADAPTER_NOT_FOUND",
        "E_INTERNAL_ERROR",       "E_INVALID_PARAMETER",      "E_CONNECTED",          "E_KEY_NOT_SUPPORTED",
        "E_NOT_IMPL",             "E_NO_SCAN_WHILE_CONNECTED", "E_MUST_SCAN",         "E_ALREADY_INITIALIZED",
        "E_INVALID_KOVAVERSION",  "E_SCAN_IN_PROGRESS",       "E_UNABLE_TO_START_SCAN", "E_NO_DEFAULT_ADAPTER",
        "E_KOVA_APPLICATION_ERROR", "E_INITIALIZING",         "E_ADAPTER_TYPE",       "E_INVALID_DISPLAY_TOPOLOGY"};
    if (hr == S_SUCCESS) return "S_SUCCESS";
    if (hr == S_ALREADY_INITIALIZED) return "S_ALREADY_INITIALIZED";
    unsigned long code = static_cast<unsigned long>(hr);
    if (code >= 0x80049001ul && code <= 0x80049014ul) return kFailures[code - 0x80049001ul];
    return "not a ReturnCode";
}

const char* ReasonCodeName(WPARAM reason) {
    static const char* const kNames[] = {
        "RC_SUCCESS",            "RC_UNKNOWN",                "RC_ADAPTER_NOT_FOUND",     "RC_CONNECTION_CANCELLED",
        "RC_USER_DISCONNECTED",  "RC_CONNECTION_DROPPED",     "RC_KOVA_APP_NOT_FOUND",    "RC_KOVA_FAILED_TO_START",
        "RC_KOVA_FAILED_TO_CONNECT", "RC_KOVA_FAILED_TO_DISCONNECT", "RC_ALREADY_CONNECTED", "RC_NOT_CONNECTED",
        "RC_SCAN_IN_PROGRESS",   "RC_UNABLE_TO_START_SCAN",   "RC_NO_DEFAULT_ADAPTER",    "RC_KOVA_APPLICATION_ERROR",
        "RC_CONNECT_CANCELLED_SCAN", "RC_INTERNAL_ERROR"};
    return reason < sizeof(kNames) / sizeof(kNames[0]) ? kNames[reason] : "not a ReasonCode";
}

const char* MessageName(UINT message) {
    static const char* const kNames[] = {
        "WM_KOVA_INITIALIZED",       "WM_KOVA_INITIALIZATION_FAILED", "WM_KOVA_ADAPTER_DISCOVERED",
        "WM_KOVA_SCAN_COMPLETE",     "WM_KOVA_NEEDS_AUTH_INPUT",      "WM_KOVA_CONNECTION_FAILED",
        "WM_KOVA_CONNECTED",         "WM_KOVA_DISCONNECTED",          "WM_KOVA_DISCONNECT_FAILED"};
    return message >= WM_KOVA_INITIALIZED && message <= WM_KOVA_DISCONNECT_FAILED ? kNames[message - WM_KOVA_INITIALIZED]
                                                                                 : "?";
}

void PrintResult(const char* call, HRESULT hr) {
    std::printf("%s: %s (0x%08lX)\n", call, ReturnCodeName(hr), static_cast<unsigned long>(hr));
}

// What the callback window has seen of the component's messages.
struct Events {
    bool initializationDone = false;
    bool initialized = false;
    bool scanComplete = false;
    bool connectionDone = false;
    bool connected = false;
    bool disconnectionDone = false;
};
Events g_events;

LRESULT CALLBACK CallbackWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message < WM_KOVA_INITIALIZED || message > WM_KOVA_DISCONNECT_FAILED) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    std::printf("  message %s (0x%04X), wParam %s", MessageName(message), message, ReasonCodeName(wParam));
    switch (message) {
    case WM_KOVA_ADAPTER_DISCOVERED:
    case WM_KOVA_DISCONNECTED: {
        ScopedBstr adapterId;
        adapterId.Reset(reinterpret_cast<BSTR>(lParam));  // ours to free
        std::printf(", adapter \"%ls\"", adapterId.Text().c_str());
        break;
    }
    case WM_KOVA_SCAN_COMPLETE:
        std::printf(", %ld adapter(s) found", static_cast<long>(lParam));
        break;
    }
    std::printf("\n");
    std::fflush(stdout);

    switch (message) {
    case WM_KOVA_INITIALIZED:
        g_events.initialized = true;
        g_events.initializationDone = true;
        break;
    case WM_KOVA_INITIALIZATION_FAILED:
        g_events.initializationDone = true;
        break;
    case WM_KOVA_SCAN_COMPLETE:
        g_events.scanComplete = true;
        break;
    case WM_KOVA_CONNECTED:
        g_events.connected = true;
        g_events.connectionDone = true;
        break;
    case WM_KOVA_CONNECTION_FAILED:
        g_events.connectionDone = true;
        break;
    case WM_KOVA_DISCONNECTED:
    case WM_KOVA_DISCONNECT_FAILED:
        g_events.disconnectionDone = true;
        break;
    }
    return 0;
}

// Runs the thread's message loop until `done` is set or `timeoutMs` has passed.
bool PumpUntil(const bool& done, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    while (!done) {
        DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= timeoutMs) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

void PumpFor(DWORD milliseconds) {
    bool never = false;
    PumpUntil(never, milliseconds);
}

class CallbackWindow {
public:
    CallbackWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &CallbackWindowProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KovaDemoCallbackWindow";
        ::RegisterClassW(&windowClass);
        window_ = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
    }
    ~CallbackWindow() {
        if (window_) ::DestroyWindow(window_);
    }
    CallbackWindow(const CallbackWindow&) = delete;
    CallbackWindow& operator=(const CallbackWindow&) = delete;

    HWND Handle() const { return window_; }
    // Initialize takes the window as a 32-bit number.
    ULONG AsULong() const { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window_)); }

private:
    HWND window_ = nullptr;
};

// Calls a query method that returns a string; prints the key and the answer.
template <class Query>
std::wstring Ask(const char* what, Query query) {
    ScopedBstr value;
    HRESULT hr = query(value.Receive());
    if (hr == S_SUCCESS) {
        std::printf("%s: \"%ls\"\n", what, value.Text().c_str());
    } else {
        PrintResult(what, hr);
    }
    return value.Text();
}

std::wstring HostCapability(IKovaExtensions* kova, const wchar_t* key) {
    ScopedBstr bsKey(key);
    std::string what = "GetHostCapability " + std::string(key, key + wcslen(key));
    return Ask(what.c_str(), [&](BSTR* value) { return kova->GetHostCapability(bsKey.Get(), value); });
}

std::wstring HostStatus(IKovaExtensions* kova, const wchar_t* key) {
    ScopedBstr bsKey(key);
    std::string what = "GetHostStatus " + std::string(key, key + wcslen(key));
    return Ask(what.c_str(), [&](BSTR* value) { return kova->GetHostStatus(bsKey.Get(), value); });
}

std::wstring AdapterList(IKovaExtensions* kova, const wchar_t* filter, const wchar_t* type) {
    ScopedBstr bsFilter(filter), bsType(type);
    std::string what = "GetAdapterList " + std::string(filter, filter + wcslen(filter));
    if (*type) what += " " + std::string(type, type + wcslen(type));
    return Ask(what.c_str(), [&](BSTR* value) { return kova->GetAdapterList(bsFilter.Get(), bsType.Get(), value); });
}

void PrintAdapterInformation(IKovaExtensions* kova, const std::wstring& adapterId) {
    ScopedBstr bsAdapterId(adapterId.c_str());
    for (const wchar_t* item : {L"Name", L"Version", L"State", L"Media", L"Signal"}) {
        ScopedBstr bsKey(item);
        std::string what = "  GetAdapterInformation " + std::string(item, item + wcslen(item));
        Ask(what.c_str(), [&](BSTR* value) { return kova->GetAdapterInformation(bsAdapterId.Get(), bsKey.Get(), value); });
    }
}

std::wstring FirstOf(const std::wstring& list) { return list.substr(0, list.find(L',')); }

int RunDemo() {
    const wchar_t kProgId[] = L"QuimbelKovaExtensions.KovaExtensions";
    CLSID clsid{};
    HRESULT hr = ::CLSIDFromProgID(kProgId, &clsid);
    if (FAILED(hr)) {
        std::printf("The component is not registered (CLSIDFromProgID: 0x%08lX).\n", static_cast<unsigned long>(hr));
        return 1;
    }
    ComPtr<IKovaExtensions> kova;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKovaExtensions, kova.ReceiveVoid());
    if (FAILED(hr)) {
        std::printf("CoCreateInstance: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    std::printf("Created %ls\n", kProgId);

    ScopedBstr version;
    hr = kova->GetAPIVersion(version.Receive());
    std::printf("GetAPIVersion: \"%ls\"\n", version.Text().c_str());
    HostCapability(kova.Get(), L"KovaSupported");
    HostCapability(kova.Get(), L"KovaVersion");

    CallbackWindow window;
    if (!window.Handle()) {
        std::printf("The callback window could not be created.\n");
        return 1;
    }
    hr = kova->Initialize(window.AsULong());
    PrintResult("Initialize", hr);
    if (hr != S_SUCCESS || !PumpUntil(g_events.initializationDone, 90000) || !g_events.initialized) {
        std::printf("Initialisation did not succeed.\n");
        return 1;
    }
    HostStatus(kova.Get(), L"AgentLoaded");
    HostStatus(kova.Get(), L"KovaConnectionInUse");
    HostStatus(kova.Get(), L"DefaultAdapterID");

    PrintResult("StartScanForAdapters", kova->StartScanForAdapters());
    PumpUntil(g_events.scanComplete, 60000);
    std::wstring all = AdapterList(kova.Get(), L"AllOnTheNetwork", L"All");
    std::wstring video = AdapterList(kova.Get(), L"AllOnTheNetwork", L"Video");
    AdapterList(kova.Get(), L"AllOnTheNetwork", L"Audio");
    for (std::wstring rest = all; !rest.empty();) {
        std::wstring id = FirstOf(rest);
        rest = id.size() < rest.size() ? rest.substr(id.size() + 1) : std::wstring();
        std::printf("Adapter \"%ls\":\n", id.c_str());
        PrintAdapterInformation(kova.Get(), id);
    }

    std::wstring adapterId = FirstOf(video);
    if (adapterId.empty()) {
        std::printf("No video adapter was found.\n");
    } else {
        // Default keeps the local screen as it is.
        ScopedBstr bsAdapterId(adapterId.c_str());
        std::printf("Connecting \"%ls\"\n", adapterId.c_str());
        PrintResult("StartConnectionToAdapter", kova->StartConnectionToAdapter(bsAdapterId.Get(), 0, 0, Default));
        PumpUntil(g_events.connectionDone, 90000);
        HostStatus(kova.Get(), L"KovaConnectionInUse");
        HostStatus(kova.Get(), L"ConnectedAdapterID");
        AdapterList(kova.Get(), L"Connected", L"");
        if (g_events.connected) {
            PrintResult("DisconnectAdapter", kova->DisconnectAdapter(bsAdapterId.Get()));
            PumpUntil(g_events.disconnectionDone, 90000);
            HostStatus(kova.Get(), L"KovaConnectionInUse");
        }
    }

    PrintResult("Shutdown", kova->Shutdown());
    PumpFor(200);  // whatever was still on its way
    HostStatus(kova.Get(), L"AgentLoaded");
    return 0;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        std::printf("CoInitializeEx: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    int result = RunDemo();
    ::CoUninitialize();
    return result;
}
