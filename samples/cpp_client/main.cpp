// A C++ client of the Quimbel Kova Extensions component, written as an SDK user writes one: it
// needs only the SDK's include/ folder (QuimbelKovaLib.h, QuimbelKovaLib_i.c, kova_client.h)
// and Windows.
//
// One whole session: create the object (by ProgID, or from the DLL given on the command line
// through its own class object, which needs no registration), initialise it with a message-only
// window, scan, list the adapters and their information, connect the first video adapter, ask
// about the host, disconnect and shut down. Every window message the component posts is printed
// with its name as it arrives.
//
//   kova_cpp_client                    the registered component
//   kova_cpp_client PATH\QuimbelKovaExtensions.dll
//
// Exit code 0 when the whole session went as planned, 1 otherwise.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>

#include "QuimbelKovaLib.h"
#include "kova_client.h"

namespace {

// ---- Small owners: one BSTR, one COM pointer -----------------------------------------------

// Owns one automation string. Every out string of the component and every string in a
// message's lParam belongs to the receiver, which frees it with SysFreeString.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : text_(::SysAllocString(text)) {}
    ~Bstr() { ::SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    // Takes over a string the component handed out (an lParam).
    static Bstr Adopt(BSTR text) {
        Bstr owner;
        owner.text_ = text;
        return owner;
    }
    Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}

    BSTR Get() const { return text_; }
    // For an out parameter: frees what was held, then lends the slot.
    BSTR* Receive() {
        ::SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    std::wstring Text() const { return text_ ? std::wstring(text_, ::SysStringLen(text_)) : std::wstring(); }

private:
    BSTR text_ = nullptr;
};

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_) p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    void** ReceiveVoid() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// ---- Printing results with their names ------------------------------------------------------

void PrintResult(const char* call, HRESULT hr) {
    std::printf("%s: %ls (0x%08lX)", call, kova::ReturnCodeName(hr), static_cast<unsigned long>(hr));
    if (FAILED(hr)) {
        const kova::CodeInfo* row = kova::DescribeReturnCode(hr);
        if (row) std::printf(": %ls", row->meaning);
        // The component describes a failure in the thread's error information as well.
        IErrorInfo* info = nullptr;
        if (::GetErrorInfo(0, &info) == S_OK && info) {
            Bstr description;
            if (SUCCEEDED(info->GetDescription(description.Receive())) && !description.Text().empty()) {
                std::printf("\n  (%ls)", description.Text().c_str());
            }
            info->Release();
        }
    }
    std::printf("\n");
}

// A failed call of Windows on the way to the component: the code by name and meaning (the
// component's own, or the system's), then what it means here.
void PrintCallFailure(const char* call, HRESULT hr, const wchar_t* meansHere) {
    wchar_t text[512];
    const kova::CodeInfo* own = kova::DescribeReturnCode(hr);
    std::printf("%s: %ls (0x%08lX): %ls\n", call, kova::CodeName(hr, L"an unknown code"), static_cast<unsigned long>(hr),
                own ? own->meaning : kova::SystemCodeText(hr, text, 512));
    if (meansHere && *meansHere) std::printf("  %ls\n", meansHere);
}

// ---- The callback window ----------------------------------------------------------------------

// What the window has seen of the component's messages.
struct Events {
    bool initializationDone = false;
    bool initialized = false;
    bool scanComplete = false;
    bool connectionDone = false;
    bool connected = false;
    bool disconnectionDone = false;
    bool disconnected = false;
};
Events g_events;

LRESULT CALLBACK CallbackWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message < WM_KOVA_INITIALIZED || message > WM_KOVA_DISCONNECT_FAILED) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    // wParam is always a ReasonCode.
    std::printf("  message %ls (0x%04X), wParam %ls", kova::MessageName(message), message,
                kova::ReasonName(static_cast<long>(wParam)));
    switch (message) {
    case WM_KOVA_ADAPTER_DISCOVERED:
    case WM_KOVA_DISCONNECTED: {
        // lParam is an automation string that is now ours to free.
        Bstr adapterId = Bstr::Adopt(reinterpret_cast<BSTR>(lParam));
        std::printf(", adapter \"%ls\"", adapterId.Text().c_str());
        break;
    }
    case WM_KOVA_SCAN_COMPLETE:
        // lParam is the number of WM_KOVA_ADAPTER_DISCOVERED messages of this scan.
        std::printf(", %ld adapter(s) found", static_cast<long>(lParam));
        break;
    }
    std::printf("\n");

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
        g_events.disconnected = true;
        g_events.disconnectionDone = true;
        break;
    case WM_KOVA_DISCONNECT_FAILED:
        g_events.disconnectionDone = true;
        break;
    }
    return 0;
}

// A message-only window: it needs no desktop, and the component only posts to it.
class CallbackWindow {
public:
    CallbackWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &CallbackWindowProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KovaCppClientCallbackWindow";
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
    // Initialize takes the window as a 32-bit number; window handles have 32 significant bits
    // in 64-bit processes too.
    ULONG AsULong() const { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window_)); }

private:
    HWND window_ = nullptr;
};

// Runs this thread's message loop until `done` is set or `timeoutMs` has passed. The messages
// arrive only through the loop of the thread that created the window.
bool PumpUntil(const bool& done, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (!done) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

void PumpFor(DWORD milliseconds) {
    const bool never = false;
    PumpUntil(never, milliseconds);
}

// ---- Queries ----------------------------------------------------------------------------------

// Prints "what: "value"" on success, the code otherwise; returns the value (empty on failure).
template <class Query>
std::wstring Ask(const std::string& what, Query query) {
    Bstr value;
    HRESULT hr = query(value.Receive());
    if (hr == kova::S_SUCCESS) {
        std::printf("%s: \"%ls\"\n", what.c_str(), value.Text().c_str());
        return value.Text();
    }
    PrintResult(what.c_str(), hr);
    return std::wstring();
}

std::string Narrow(const wchar_t* text) {
    std::string result;
    for (; *text; ++text) result += static_cast<char>(*text);  // our keys are ASCII
    return result;
}

std::wstring HostCapability(IKovaExtensions* kova, const wchar_t* key) {
    Bstr bsKey(key);
    return Ask("GetHostCapability " + Narrow(key),
               [&](BSTR* value) { return kova->GetHostCapability(bsKey.Get(), value); });
}

std::wstring HostStatus(IKovaExtensions* kova, const wchar_t* key) {
    Bstr bsKey(key);
    return Ask("GetHostStatus " + Narrow(key), [&](BSTR* value) { return kova->GetHostStatus(bsKey.Get(), value); });
}

std::wstring AdapterList(IKovaExtensions* kova, const wchar_t* filter, const wchar_t* type) {
    Bstr bsFilter(filter);
    Bstr bsType(type);
    std::string what = "GetAdapterList " + Narrow(filter);
    if (*type) what += " " + Narrow(type);
    return Ask(what, [&](BSTR* value) { return kova->GetAdapterList(bsFilter.Get(), bsType.Get(), value); });
}

void PrintAdapterInformation(IKovaExtensions* kova, const std::wstring& adapterId) {
    Bstr bsAdapterId(adapterId.c_str());
    for (const wchar_t* item : {L"Name", L"Version", L"State", L"Media", L"Signal"}) {
        Bstr bsKey(item);
        Ask("  GetAdapterInformation " + Narrow(item),
            [&](BSTR* value) { return kova->GetAdapterInformation(bsAdapterId.Get(), bsKey.Get(), value); });
    }
}

// The first id of a comma-separated list, and the rest after it.
std::wstring TakeFirst(std::wstring& list) {
    const size_t comma = list.find(L',');
    std::wstring first = list.substr(0, comma);
    list = comma == std::wstring::npos ? std::wstring() : list.substr(comma + 1);
    return first;
}

// ---- Creating the object ----------------------------------------------------------------------

// By ProgID, through the registration.
HRESULT CreateRegistered(ComPtr<IKovaExtensions>& kova) {
    const wchar_t kProgId[] = L"QuimbelKovaExtensions.KovaExtensions";
    CLSID clsid{};
    HRESULT hr = ::CLSIDFromProgID(kProgId, &clsid);
    if (FAILED(hr)) {
        PrintCallFailure("CLSIDFromProgID", hr,
                         L"The component is not registered: register QuimbelKovaExtensions.dll with regsvr32, or give "
                         L"this program the DLL's path.");
        return hr;
    }
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKovaExtensions, kova.ReceiveVoid());
    if (FAILED(hr)) {
        // A process loads only a DLL of its own bitness, registered in its own registry view.
        PrintCallFailure("CoCreateInstance", hr,
                         hr == REGDB_E_CLASSNOTREG
                             ? (sizeof(void*) == 8 ? L"The component is registered, but not for 64-bit programs such as this "
                                                     L"one: register bin\\x64\\QuimbelKovaExtensions.dll with regsvr32."
                                                   : L"The component is registered, but not for 32-bit programs such as this "
                                                     L"one: register bin\\x86\\QuimbelKovaExtensions.dll with regsvr32.")
                             : L"");
        return hr;
    }
    std::printf("Created %ls\n", kProgId);
    return S_OK;
}

// From the DLL's own class object: no registration needed. The DLL stays loaded for the rest of
// the process, since its worker threads may outlive our last reference for a moment.
HRESULT CreateFromDll(const wchar_t* dllPath, ComPtr<IKovaExtensions>& kova) {
    HMODULE module = ::LoadLibraryW(dllPath);
    if (!module) {
        const HRESULT loaded = HRESULT_FROM_WIN32(::GetLastError());
        std::printf("%ls could not be loaded.\n", dllPath);
        PrintCallFailure("LoadLibraryW", loaded,
                         loaded == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)
                             ? (sizeof(void*) == 8 ? L"It is not a 64-bit DLL: this program is 64-bit and loads only "
                                                     L"bin\\x64\\QuimbelKovaExtensions.dll."
                                                   : L"It is not a 32-bit DLL: this program is 32-bit and loads only "
                                                     L"bin\\x86\\QuimbelKovaExtensions.dll.")
                             : L"");
        return loaded;
    }
    using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject =
        reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) {
        std::printf("%ls exports no DllGetClassObject.\n", dllPath);
        return E_FAIL;
    }
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_KovaExtensions, IID_IClassFactory, factory.ReceiveVoid());
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IKovaExtensions, kova.ReceiveVoid());
    if (FAILED(hr)) {
        std::printf("The object could not be created from %ls.\n", dllPath);
        PrintCallFailure("DllGetClassObject or CreateInstance", hr, L"");
        return hr;
    }
    std::printf("Created KovaExtensions from %ls\n", dllPath);
    return S_OK;
}

// ---- The session ------------------------------------------------------------------------------

// Time-outs of our own waits, a little longer than the component's own for each step, so that
// its outcome message always comes first.
constexpr DWORD kInitializeWaitMs = 200000;
constexpr DWORD kScanWaitMs = 130000;
constexpr DWORD kConnectWaitMs = 130000;
constexpr DWORD kDisconnectWaitMs = 130000;

int RunSession(IKovaExtensions* kova) {
    Bstr version;
    if (kova->GetAPIVersion(version.Receive()) == kova::S_SUCCESS) {
        std::printf("GetAPIVersion: \"%ls\"\n", version.Text().c_str());
    }
    // Both need no initialisation: they read the application's registry entry.
    HostCapability(kova, L"KovaSupported");
    HostCapability(kova, L"KovaVersion");

    CallbackWindow window;
    if (!window.Handle()) {
        PrintCallFailure("CreateWindowExW", HRESULT_FROM_WIN32(::GetLastError()), L"The callback window could not be created.");
        return 1;
    }
    HRESULT hr = kova->Initialize(window.AsULong());
    PrintResult("Initialize", hr);
    // S_SUCCESS only says that the application is being started: the outcome is a message.
    if (hr != kova::S_SUCCESS || !PumpUntil(g_events.initializationDone, kInitializeWaitMs) ||
        !g_events.initialized) {
        std::printf("Initialisation did not succeed.\n");
        return 1;
    }
    HostStatus(kova, L"AgentLoaded");
    HostStatus(kova, L"KovaConnectionInUse");
    HostStatus(kova, L"DefaultAdapterID");  // comes without hyphens

    PrintResult("StartScanForAdapters", kova->StartScanForAdapters());
    PumpUntil(g_events.scanComplete, kScanWaitMs);
    std::wstring all = AdapterList(kova, L"AllOnTheNetwork", L"All");
    std::wstring video = AdapterList(kova, L"AllOnTheNetwork", L"Video");
    AdapterList(kova, L"AllOnTheNetwork", L"Audio");
    for (std::wstring rest = all; !rest.empty();) {
        std::wstring id = TakeFirst(rest);
        std::printf("Adapter \"%ls\":\n", id.c_str());
        PrintAdapterInformation(kova, id);
    }

    bool sessionWorked = false;
    std::wstring adapterId = TakeFirst(video);
    if (adapterId.empty()) {
        std::printf("No video adapter was found.\n");
    } else {
        Bstr bsAdapterId(adapterId.c_str());
        std::printf("Connecting \"%ls\"\n", adapterId.c_str());
        // Both resolutions must be 0; Default leaves the local screens as they are.
        hr = kova->StartConnectionToAdapter(bsAdapterId.Get(), 0, 0, Default);
        PrintResult("StartConnectionToAdapter", hr);
        if (hr == kova::S_SUCCESS) PumpUntil(g_events.connectionDone, kConnectWaitMs);
        HostStatus(kova, L"KovaConnectionInUse");
        HostStatus(kova, L"ConnectedAdapterID");
        AdapterList(kova, L"Connected", L"");
        if (g_events.connected) {
            hr = kova->DisconnectAdapter(bsAdapterId.Get());
            PrintResult("DisconnectAdapter", hr);
            // The disconnection is confirmed by WM_KOVA_DISCONNECTED with RC_USER_DISCONNECTED.
            if (hr == kova::S_SUCCESS) PumpUntil(g_events.disconnectionDone, kDisconnectWaitMs);
            HostStatus(kova, L"KovaConnectionInUse");
            sessionWorked = g_events.disconnected;
        }
    }

    hr = kova->Shutdown();
    PrintResult("Shutdown", hr);
    PumpFor(200);  // whatever was still on its way
    HostStatus(kova, L"AgentLoaded");
    return sessionWorked && hr == kova::S_SUCCESS ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc > 2 || (argc == 2 && (std::wcscmp(argv[1], L"/?") == 0 || std::wcscmp(argv[1], L"--help") == 0))) {
        std::printf("usage: kova_cpp_client [PATH\\QuimbelKovaExtensions.dll]\n");
        return argc > 2 ? 1 : 0;
    }
    // A single-threaded apartment with a message loop: the usual home of a window.
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        PrintCallFailure("CoInitializeEx", hr, L"");
        return 1;
    }
    int result = 1;
    {
        ComPtr<IKovaExtensions> kova;
        hr = argc == 2 ? CreateFromDll(argv[1], kova) : CreateRegistered(kova);
        if (SUCCEEDED(hr)) result = RunSession(kova.Get());
    }
    ::CoUninitialize();
    return result;
}
