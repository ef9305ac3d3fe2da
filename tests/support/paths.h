// Paths of build outputs as a Windows program under Wine sees them.
#pragma once

#include <string>

// A Unix path of the build (as CMake writes it) through Wine's drive Z:.
inline std::wstring WinePathFromUnix(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c; ++c) path += (*c == '/') ? L'\\' : static_cast<wchar_t>(*c);
    return path;
}

#ifdef KOVA_DLL_PATH
inline std::wstring KovaDllPath() { return WinePathFromUnix(KOVA_DLL_PATH); }
#endif
