// A DLL that Windows ships, loaded from the system folder alone and only when it is needed: a
// copy of the same name beside the program, in the current folder or on the PATH is never the
// one loaded.
#pragma once

#include <windows.h>

#include <string>

#include "base/file_paths.h"
#include "base/unique_resource.h"

// By its full path in the system folder: a module of the same name that something else loaded
// earlier from elsewhere is not the one returned. What it imports comes from the system folder.
inline UniqueHmodule LoadSystemLibrary(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return UniqueHmodule();
    const std::wstring path = JoinPath(std::wstring(folder, length), name);
    return UniqueHmodule(::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

// A function of such a DLL, as its type; null when the DLL lacks it.
template <class Function>
Function SystemFunction(const UniqueHmodule& library, const char* name) {
    if (!library.IsValid()) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library.Get(), name)));
}
