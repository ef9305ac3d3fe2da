// Entry point of QuimbelKovaExtensions.dll.
#include <windows.h>

#include "com/module.h"
#include "extensions/kova_extensions.h"
#include "server/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (!TheKovaModule().IsUsable()) return FALSE;
        TheComModule().SetInstance(instance);
        ::DisableThreadLibraryCalls(instance);
        break;
    case DLL_PROCESS_DETACH:
        // Only on FreeLibrary: at process exit other DLLs may already be gone.
        if (!reserved) {
            TheKovaModule().Term();
            KovaExtensionsTypeInfo().Clear();
        }
        break;
    }
    return TRUE;
}
