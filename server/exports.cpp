// The five exports of QuimbelKovaExtensions.dll (named undecorated in the .def file).
#include <windows.h>
#include <objbase.h>

#include "base/failure_cause.h"
#include "base/trace_log.h"
#include "server/module.h"

namespace {

// Registration runs from regsvr32 or an installer, which show only the code: the log says which
// step failed.
HRESULT TraceRegistration(const wchar_t* what, HRESULT hr) {
    std::wstring cause = TakeFailureCause();
    if (FAILED(hr)) {
        KOVA_TRACE_ERROR(kNoTraceSession, L"%ls failed with 0x%08lX%ls%ls", what, static_cast<unsigned long>(hr),
                         cause.empty() ? L"" : L": ", cause.c_str());
    } else {
        KOVA_TRACE_DEBUG(kNoTraceSession, L"%ls succeeded", what);
    }
    return hr;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return TheKovaModule().GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return TheKovaModule().CanUnloadNow(); }

STDAPI DllRegisterServer() { return TraceRegistration(L"DllRegisterServer", TheKovaModule().RegisterServer()); }

STDAPI DllUnregisterServer() {
    return TraceRegistration(L"DllUnregisterServer", TheKovaModule().UnregisterServer());
}

// regsvr32 /i:user /n calls it with "user": registration for the current user only.
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    return TraceRegistration(bInstall ? L"DllInstall(install)" : L"DllInstall(uninstall)",
                             TheKovaModule().Install(bInstall, pszCmdLine));
}
