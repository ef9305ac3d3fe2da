// Loads the component and the script companion from the program's own folder, creates one object
// of each through its DLL's class object (no registration needed) and prints what they answer.
// A DLL of the other bitness would not load: the package chose the program's own.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "QuimbelKovaLib.h"
#include "QuimbelKovaScriptLib.h"
#include "kova_client.h"

namespace {

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

std::wstring Beside(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

// `iid` must name the interface T, since the pointer comes back through void** unchecked. The
// caller owns the returned reference. The module stays loaded because the object's code lives in
// it.
template <class T>
T* Create(const wchar_t* dll, REFCLSID clsid, REFIID iid) {
    HMODULE module = ::LoadLibraryW(Beside(dll).c_str());
    if (!module) {
        std::printf("%ls does not load: error %lu\n", dll, ::GetLastError());
        return nullptr;
    }
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    T* object = nullptr;
    if (get && SUCCEEDED(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
        factory->Release();
    }
    // A missing export, a refused class and a failed CreateInstance all end here with `object`
    // still null.
    if (!object) std::printf("%ls gives no object\n", dll);
    return object;
}

}  // namespace

int main() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::printf("pointer size: %u\n", static_cast<unsigned>(sizeof(void*)));
    int failures = 0;

    if (IKovaExtensions* kova = Create<IKovaExtensions>(L"QuimbelKovaExtensions.dll", CLSID_KovaExtensions, IID_IKovaExtensions)) {
        BSTR version = nullptr;
        HRESULT hr = kova->GetAPIVersion(&version);
        // A null BSTR counts as an empty string, so it prints as "".
        std::printf("GetAPIVersion: %ls \"%ls\"\n", kova::ReturnCodeName(hr), version ? version : L"");
        ::SysFreeString(version);
        // Adds 1 for any code but S_SUCCESS, even another success code.
        failures += hr != kova::S_SUCCESS;
        kova->Release();
    } else {
        ++failures;
    }

    if (IScriptSession* session = Create<IScriptSession>(L"QuimbelKovaScript.dll", CLSID_ScriptSession, IID_IScriptSession)) {
        // A printed -1 shows that the call stored nothing.
        LONG pending = -1;
        HRESULT hr = session->get_PendingEvents(&pending);
        std::printf("ScriptSession PendingEvents: %ls %ld\n", kova::ReturnCodeName(hr), pending);
        failures += hr != kova::S_SUCCESS;
        session->Release();
    } else {
        ++failures;
    }
    ::CoUninitialize();
    // Each block adds at most 1, so the exit code is 0 to 2: one DLL missing and the other
    // answering well gives 1.
    return failures;
}
