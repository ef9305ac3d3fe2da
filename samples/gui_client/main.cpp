// A desktop client of the Quimbel Kova Extensions component: a Win32 window with no framework,
// written as an SDK user writes one, with only the SDK's include/ folder (QuimbelKovaLib.h,
// QuimbelKovaLib_i.c, kova_client.h) and Windows.
//
// The window initialises the component when it opens and shuts it down when it closes. Scan fills
// the adapter list as the adapters are found, Connect connects the selected one in the chosen
// screen mode, Disconnect ends the connection; the log shows every message with its reason, and
// the status line the session and the connected adapter.
//
//   kova_gui_client                    the registered component
//   kova_gui_client PATH\QuimbelKovaExtensions.dll
//
// The second form loads the DLL and asks its own class object for the object, so it needs no
// registration.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "QuimbelKovaLib.h"
#include "kova_client.h"
#include "main_window.h"
#include "owners.h"

namespace {

const wchar_t kTitle[] = L"Kova GUI client";

HRESULT CreateRegistered(ComPtr<IKovaExtensions>& kova) {
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(L"QuimbelKovaExtensions.KovaExtensions", &clsid);
    if (SUCCEEDED(hr)) hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKovaExtensions, kova.ReceiveVoid());
    return hr;
}

HRESULT CreateFromDll(const std::wstring& dllPath, ComPtr<IKovaExtensions>& kova) {
    // The module stays loaded for the whole run: the object's code lives in it.
    HMODULE module = ::LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return HRESULT_FROM_WIN32(::GetLastError());
    using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject =
        reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) return E_NOINTERFACE;
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_KovaExtensions, IID_IClassFactory, factory.ReceiveVoid());
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IKovaExtensions, kova.ReceiveVoid());
    return hr;
}

// The DLL named on the command line, or none.
std::wstring DllArgument() {
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::wstring path = args && count > 1 ? args[1] : L"";
    if (args) ::LocalFree(args);
    return path;
}

int Run(int show) {
    const std::wstring dllPath = DllArgument();
    ComPtr<IKovaExtensions> kova;
    const HRESULT created = dllPath.empty() ? CreateRegistered(kova) : CreateFromDll(dllPath, kova);
    if (FAILED(created)) {
        wchar_t text[512];
        wsprintfW(text,
                  L"The Kova component could not be created (0x%08lX).\n\nRegister QuimbelKovaExtensions.dll of this "
                  L"program's bitness with regsvr32, or name the DLL on the command line.",
                  static_cast<unsigned long>(created));
        ::MessageBoxW(nullptr, text, kTitle, MB_OK | MB_ICONERROR);
        return 1;
    }
    // The event that the object sets once nothing of it runs any more (IKovaNotices).
    Handle destroyed;
    {
        ComPtr<kova::IKovaNotices> notices;
        if (SUCCEEDED(kova->QueryInterface(kova::IID_IKovaNotices, notices.ReceiveVoid()))) {
            notices->GetDestroyedEvent(destroyed.Receive());
        }
    }
    int exitCode = 1;
    {
        MainWindow window(kova);
        if (window.Create(show)) exitCode = window.Run();
    }
    kova.Reset();
    // The object's last workers end soon after its last release; the DLL goes with the process.
    if (destroyed.Get()) ::WaitForSingleObject(destroyed.Get(), 30000);
    return exitCode;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The window's thread is a single-threaded apartment: the object and its messages belong to it.
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    const int exitCode = Run(show);
    ::CoUninitialize();
    return exitCode;
}
