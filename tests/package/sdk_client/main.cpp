// Creates the object by ProgID and asks for its API version, with the SDK's headers only.
#include <windows.h>
#include <objbase.h>

#include <cstdio>

#include "QuimbelKovaLib.h"
#include "kova_client.h"

int main() {
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    CLSID clsid{};
    IKovaExtensions* kova = nullptr;
    HRESULT hr = ::CLSIDFromProgID(L"QuimbelKovaExtensions.KovaExtensions", &clsid);
    if (SUCCEEDED(hr)) {
        hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKovaExtensions,
                                reinterpret_cast<void**>(&kova));
    }
    if (SUCCEEDED(hr)) {
        BSTR version = nullptr;
        hr = kova->GetAPIVersion(&version);
        switch (hr) {
        case kova::S_SUCCESS:
            std::printf("GetAPIVersion %ls\n", version);
            break;
        default:
            std::printf("GetAPIVersion %ls\n", kova::ReturnCodeName(hr));
            break;
        }
        ::SysFreeString(version);
        kova->Release();
    } else {
        std::printf("cannot create the object: 0x%08lX\n", static_cast<unsigned long>(hr));
    }
    ::CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
