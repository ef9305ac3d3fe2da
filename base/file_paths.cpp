#include "base/file_paths.h"

std::wstring FullPathOf(const std::wstring& path) {
    if (path.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return std::wstring();
    }
    std::wstring full;
    DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    // The needed size can grow between the calls if the current directory changes.
    while (needed != 0) {
        full.resize(needed);
        const DWORD length = ::GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
        if (length < needed) {
            full.resize(length);
            return full;
        }
        needed = length;
    }
    return std::wstring();
}

std::wstring ModuleFilePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);  // cut: try a larger buffer
    }
}
