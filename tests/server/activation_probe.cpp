// A client process of either bitness for the side-by-side test: creates the object by ProgID,
// calls it, and prints its own bitness and the file of the component that COM loaded into it.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>

#include "QuimbelKovaLib.h"

int main() {
    std::printf("bits %d\n", static_cast<int>(sizeof(void*) * 8));
    if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    int exitCode = 1;
    CLSID clsid{};
    IKovaExtensions* object = nullptr;
    if (SUCCEEDED(::CLSIDFromProgID(L"QuimbelKovaExtensions.KovaExtensions", &clsid)) &&
        SUCCEEDED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKovaExtensions,
                                     reinterpret_cast<void**>(&object)))) {
        BSTR version = nullptr;
        if (SUCCEEDED(object->GetAPIVersion(&version))) {
            std::printf("GetAPIVersion %ls\n", version);
            exitCode = 0;
        }
        ::SysFreeString(version);
        wchar_t path[MAX_PATH] = {};
        HMODULE component = ::GetModuleHandleW(L"QuimbelKovaExtensions.dll");
        if (component && ::GetModuleFileNameW(component, path, MAX_PATH)) std::printf("module %ls\n", path);
        object->Release();
    } else {
        std::printf("cannot create the object\n");
    }
    ::CoUninitialize();
    return exitCode;
}
