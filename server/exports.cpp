// The five exports of QuimbelKovaExtensions.dll (named undecorated in the .def file).
#include <windows.h>
#include <objbase.h>

#include "server/module.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return TheKovaModule().GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return TheKovaModule().CanUnloadNow(); }

STDAPI DllRegisterServer() { return TheKovaModule().RegisterServer(); }

STDAPI DllUnregisterServer() { return TheKovaModule().UnregisterServer(); }

// regsvr32 /i:user /n calls it with "user": registration for the current user only.
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) { return TheKovaModule().Install(bInstall, pszCmdLine); }
