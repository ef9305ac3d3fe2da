#include "com/shared_registration.h"

#include <cwchar>

#include "base/registry_key.h"
#include "com/dll_module.h"

namespace {

// The other bitness's view. On 32-bit Windows the flag is ignored and the own view opens.
#ifdef _WIN64
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

SYSKIND OtherPlatform(SYSKIND platform) { return platform == SYS_WIN64 ? SYS_WIN32 : SYS_WIN64; }

// The default value of an open key, a file path; REG_EXPAND_SZ expanded. Empty when none.
std::wstring DefaultPathValue(HKEY key) {
    wchar_t path[MAX_PATH * 4] = {};
    DWORD bytes = sizeof(path) - sizeof(wchar_t);
    DWORD type = REG_NONE;
    if (::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::wstring();
    }
    if (type == REG_EXPAND_SZ) {
        wchar_t expanded[MAX_PATH * 4] = {};
        const DWORD length = ::ExpandEnvironmentStringsW(path, expanded, MAX_PATH * 4);
        if (length != 0 && length <= MAX_PATH * 4) return expanded;
    }
    return path;
}

// The identity of an existing file: its volume and its index there.
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
    UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.IsValid() && ::GetFileInformationByHandle(file.Get(), info);
}

}  // namespace

bool SameFile(const std::wstring& a, const std::wstring& b) {
    if (::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return FileIdentity(a, &first) && FileIdentity(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

std::wstring RegisteredServerFile(const ClassesRoot& classes, const CLSID& clsid, bool otherView) {
    // The view flag applies below an opened classes key, so that a root redirected with
    // RegOverridePredefKey is still the one read (Wine 8 reads the real root when the flag comes
    // with the predefined handle).
    std::wstring classesPath = classes.prefix;
    if (!classesPath.empty() && classesPath.back() == L'\\') classesPath.pop_back();
    UniqueHkey classesKey;
    if (OpenRegistryKey(classes.root, classesPath.c_str(), KEY_READ, classesKey) != ERROR_SUCCESS) return std::wstring();
    const std::wstring key = L"CLSID\\" + GuidToRegistryString(clsid) + L"\\InprocServer32";
    UniqueHkey server;
    if (OpenRegistryKey(classesKey.Get(), key.c_str(), KEY_QUERY_VALUE | (otherView ? kOtherView : 0), server) !=
        ERROR_SUCCESS) {
        return std::wstring();
    }
    return DefaultPathValue(server.Get());
}

bool AnotherCopyRegistersClass(const ClassesRoot& classes, const CLSID& clsid, const std::wstring& ownModulePath) {
    const std::wstring registered = RegisteredServerFile(classes, clsid, false);
    return !registered.empty() && !SameFile(registered, ownModulePath);
}

bool OtherBuildRegistersClass(const ClassesRoot& classes, const CLSID& clsid, const std::wstring& ownModulePath) {
    const std::wstring registered = RegisteredServerFile(classes, clsid, true);
    return !registered.empty() && !SameFile(registered, ownModulePath);
}

std::wstring OwnClassKeyScript(const CLSID& clsid) {
    return L"HKCR\n{\n    NoRemove CLSID\n    {\n        " + GuidToRegistryString(clsid) + L"\n    }\n}\n";
}

std::wstring TypeLibraryPlatformKey(const ClassesRoot& classes, const TLIBATTR& library, bool otherBitness) {
    wchar_t version[64] = {};
    std::swprintf(version, sizeof(version) / sizeof(version[0]), L"\\%x.%x\\%lx\\", library.wMajorVerNum,
                  library.wMinorVerNum, static_cast<unsigned long>(library.lcid));
    const SYSKIND platform = otherBitness ? OtherPlatform(library.syskind) : library.syskind;
    return classes.prefix + L"TypeLib\\" + GuidToRegistryString(library.guid) + version + PlatformName(platform);
}

bool AnotherCopyRegistersTypeLibrary(const ClassesRoot& classes, const TLIBATTR& library,
                                     const std::wstring& ownModulePath) {
    UniqueHkey key;
    if (OpenRegistryKey(classes.root, TypeLibraryPlatformKey(classes, library, false).c_str(), KEY_QUERY_VALUE, key) !=
        ERROR_SUCCESS) {
        return false;
    }
    const std::wstring registered = DefaultPathValue(key.Get());
    return !registered.empty() && !SameFile(registered, ownModulePath);
}

bool OtherPlatformRegistersTypeLibrary(const ClassesRoot& classes, const TLIBATTR& library) {
    UniqueHkey key;
    return OpenRegistryKey(classes.root, TypeLibraryPlatformKey(classes, library, true).c_str(), KEY_QUERY_VALUE,
                           key) == ERROR_SUCCESS;
}

HRESULT RemoveOwnTypeLibraryPlatform(const ClassesRoot& classes, const TLIBATTR& library) {
    const LONG result = ::RegDeleteTreeW(classes.root, TypeLibraryPlatformKey(classes, library, false).c_str());
    if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) return S_OK;
    return HRESULT_FROM_WIN32(result);
}

const wchar_t* PlatformName(SYSKIND platform) {
    switch (platform) {
    case SYS_WIN16: return L"win16";
    case SYS_WIN32: return L"win32";
    case SYS_MAC: return L"mac";
    case SYS_WIN64: return L"win64";
    }
    return L"win32";
}
