// A DLL that Windows ships, loaded from the system folder alone and only when it is needed: a
// copy of the same name beside the program, in the current folder or on the PATH is never the
// one loaded.
#pragma once

#include <windows.h>

#include "base/unique_resource.h"

inline UniqueHmodule LoadSystemLibrary(const wchar_t* name) {
    return UniqueHmodule(::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

// A function of such a DLL, as its type; null when the DLL lacks it.
template <class Function>
Function SystemFunction(const UniqueHmodule& library, const char* name) {
    if (!library.IsValid()) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library.Get(), name)));
}
