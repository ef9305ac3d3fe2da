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

namespace {

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

}  // namespace

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    return IsSeparator(folder.back()) ? folder + name : folder + L'\\' + name;
}

std::wstring WithoutFinalSeparator(const std::wstring& folder) {
    size_t end = folder.size();
    while (end > 0 && IsSeparator(folder[end - 1])) --end;
    // "C:\" keeps its separator: "C:" alone names the drive's current directory.
    if (end == 2 && folder.size() > 2 && folder[1] == L':') ++end;
    return folder.substr(0, end);
}

std::wstring ParentFolderOf(const std::wstring& path) {
    const size_t last = path.find_last_of(L"\\/");
    if (last == std::wstring::npos) return std::wstring();
    return WithoutFinalSeparator(path.substr(0, last + 1));
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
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
