// Entry point and exports of QuimbelKovaScript.dll (named undecorated in the .def file).
#include <windows.h>
#include <objbase.h>

#include "com/module.h"
#include "script/script_event.h"
#include "script/script_module.h"
#include "script/script_session.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (!TheScriptModule().IsUsable()) return FALSE;
        TheComModule().SetInstance(instance);
        ::DisableThreadLibraryCalls(instance);
        break;
    case DLL_PROCESS_DETACH:
        // Only on FreeLibrary: at process exit other DLLs may already be gone.
        if (!reserved) {
            TheScriptModule().Term();
            ScriptSessionTypeInfo().Clear();
            ScriptEventTypeInfo().Clear();
            ScriptSessionClassInfo().Clear();
        }
        break;
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return TheScriptModule().GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return TheScriptModule().CanUnloadNow(); }

STDAPI DllRegisterServer() { return TheScriptModule().RegisterServer(); }

STDAPI DllUnregisterServer() { return TheScriptModule().UnregisterServer(); }

// regsvr32 /i:user /n calls it with "user": registration for the current user only.
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) { return TheScriptModule().Install(bInstall, pszCmdLine); }
