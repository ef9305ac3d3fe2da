#include "base/trace_folder.h"

#include <windows.h>
#include <objbase.h>

#include "base/system_library.h"

namespace {

// FOLDERID_LocalAppData, {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}.
const GUID kLocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

using GetKnownFolderPathFunction = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring TraceLogFolder() {
    // The shell is needed only while the log is on, and then only at a change of the settings:
    // it is loaded for the question alone, from the system folder.
    const UniqueHmodule shell = LoadSystemLibrary(L"shell32.dll");
    auto getPath = SystemFunction<GetKnownFolderPathFunction>(shell, "SHGetKnownFolderPath");
    if (!getPath) return std::wstring();
    PWSTR found = nullptr;
    if (FAILED(getPath(kLocalAppData, 0, nullptr, &found)) || !found) {
        ::CoTaskMemFree(found);
        return std::wstring();
    }
    std::wstring folder(found);
    ::CoTaskMemFree(found);
    if (folder.empty()) return folder;
    if (folder.back() != L'\\') folder += L'\\';
    return folder + L"Quimbel\\KovaExtensions\\Logs";
}

bool MakeTraceLogFolder(const std::wstring& folder) {
    if (IsFolder(folder)) return true;
    // Each level in turn; those that exist already answer ERROR_ALREADY_EXISTS.
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
        ::CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    }
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return IsFolder(folder);
}
