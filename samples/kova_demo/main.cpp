// The demo client: creates the component's object and shows what it knows without the Kova
// application.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>

#include "com/com_object.h"
#include "extensions/kova_extensions.h"

int main() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ComObject<CKovaExtensions>* object = nullptr;
    if (FAILED(ComObject<CKovaExtensions>::CreateInstance(&object))) {
        std::printf("could not create the KovaExtensions object\n");
        return 1;
    }
    object->AddRef();

    BSTR version = nullptr;
    HRESULT hr = object->GetAPIVersion(&version);
    std::printf("GetAPIVersion: 0x%08lX \"%ls\"\n", static_cast<unsigned long>(hr), version ? version : L"");
    ::SysFreeString(version);
    hr = object->SupplyAuthenticationInput(nullptr);
    std::printf("SupplyAuthenticationInput: 0x%08lX (E_NOT_IMPL)\n", static_cast<unsigned long>(hr));
    std::printf("This build does not drive the Kova application yet: initialisation, scanning and\n"
                "connections arrive with the session code.\n");

    object->Release();
    ::CoUninitialize();
    return 0;
}
