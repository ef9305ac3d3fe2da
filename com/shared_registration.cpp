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

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool OtherBuildRegistersClass(const ClassesRoot& classes, const CLSID& clsid, const std::wstring& ownModulePath) {
    // The view flag applies below an opened classes key, so that a root redirected with
    // RegOverridePredefKey is still the one read (Wine 8 reads the real root when the flag comes
    // with the predefined handle).
    std::wstring classesPath = classes.prefix;
    if (!classesPath.empty() && classesPath.back() == L'\\') classesPath.pop_back();
    UniqueHkey classesKey;
    if (OpenRegistryKey(classes.root, classesPath.c_str(), KEY_READ, classesKey) != ERROR_SUCCESS) return false;
    const std::wstring key = L"CLSID\\" + GuidToRegistryString(clsid) + L"\\InprocServer32";
    UniqueHkey server;
    if (OpenRegistryKey(classesKey.Get(), key.c_str(), KEY_QUERY_VALUE | kOtherView, server) != ERROR_SUCCESS) {
        return false;
    }
    wchar_t path[MAX_PATH * 4] = {};
    DWORD bytes = sizeof(path) - sizeof(wchar_t);
    DWORD type = REG_NONE;
    if (::RegQueryValueExW(server.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || path[0] == L'\0') {
        return false;
    }
    return !SamePath(path, ownModulePath);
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
