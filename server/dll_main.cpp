// Entry point of QuimbelKovaExtensions.dll.
#include <windows.h>

#include "com/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        TheComModule().SetInstance(instance);
        ::DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
