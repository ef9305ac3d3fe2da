// What registering the component writes, and what of it is in the registry now.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

extern const wchar_t kAppIdText[];  // the AppID in registry form
// The type library's platform key of this build: "win32" or "win64".
#ifdef _WIN64
inline constexpr wchar_t kTypeLibPlatform[] = L"win64";
#else
inline constexpr wchar_t kTypeLibPlatform[] = L"win32";
#endif
std::wstring GuidText(const GUID& guid);

// The keys that the component's two scripts name, with everything below them, read from
// `root` under `prefix` ("" in HKCR, "Software\\Classes\\" in HKCU).
std::vector<std::wstring> ComponentEntries(HKEY root, const std::wstring& prefix);
// What ComponentEntries must give after registration with `modulePath` as the server.
std::vector<std::wstring> ExpectedComponentEntries(const std::wstring& prefix, const std::wstring& modulePath);
