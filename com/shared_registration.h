// The keys that the 32-bit and the 64-bit build of one server share on 64-bit Windows. Each
// build registers its class in the registry view of its own bitness (CLSID is redirected), but
// the ProgID keys, the AppID keys and the type library's version key are one for both views, and
// the type library holds one platform key per build (win32, win64) under that version key. An
// unregistration of one build must leave what the other still uses.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

// Where the classes live: HKEY_CLASSES_ROOT with an empty prefix, or HKEY_CURRENT_USER with
// "Software\Classes\" for a per-user registration.
struct ClassesRoot {
    HKEY root;
    std::wstring prefix;
};

// Whether two paths name one file: the same text ignoring case, or the same file on its volume
// (a short name, another spelling of the folder).
bool SameFile(const std::wstring& a, const std::wstring& b);

// The file that the class key CLSID\{clsid}\InprocServer32 names, in this build's registry view
// or the other bitness's; empty when there is none.
std::wstring RegisteredServerFile(const ClassesRoot& classes, const CLSID& clsid, bool otherView);

// True when this build's own view registers `clsid` in another file than `ownModulePath`:
// another copy of the server is the registered one, and what it registered stays.
bool AnotherCopyRegistersClass(const ClassesRoot& classes, const CLSID& clsid, const std::wstring& ownModulePath);

// True when the registry view of the other bitness registers `clsid` as an in-process server
// in another file than `ownModulePath`: the other build is registered. Where there is only one
// view (32-bit Windows), the other view is this build's own, and names its own file.
bool OtherBuildRegistersClass(const ClassesRoot& classes, const CLSID& clsid, const std::wstring& ownModulePath);

// A registry script that removes only the class key CLSID\{clsid} of this build's view.
std::wstring OwnClassKeyScript(const CLSID& clsid);

// The name of a type library's platform key: "win32", "win64" (as RegisterTypeLib writes it).
const wchar_t* PlatformName(SYSKIND platform);

// The type library's platform key of this build ("TypeLib\{libid}\1.0\409\win64") and that of
// the other bitness, below the classes' prefix.
std::wstring TypeLibraryPlatformKey(const ClassesRoot& classes, const TLIBATTR& library, bool otherBitness);

// True when this build's platform key of the type library names another file than
// `ownModulePath`: another copy registered the library, and its registration stays.
bool AnotherCopyRegistersTypeLibrary(const ClassesRoot& classes, const TLIBATTR& library,
                                     const std::wstring& ownModulePath);

// True when the type library is also registered for the other bitness's platform.
bool OtherPlatformRegistersTypeLibrary(const ClassesRoot& classes, const TLIBATTR& library);

// Removes this build's platform key of the type library and nothing else: the version key, its
// FLAGS and HELPDIR and the interface keys stay for the other build.
HRESULT RemoveOwnTypeLibraryPlatform(const ClassesRoot& classes, const TLIBATTR& library);
