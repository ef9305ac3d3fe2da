#include "base/process_elevation.h"

#include <atomic>

#include "base/unique_resource.h"

namespace {

std::atomic<int> g_override{-1};

// Wine workaround: Wine gives every process the full token of an administrator
// (TokenIsElevated, TokenElevationTypeFull), whatever started it, and all of them run as one
// account with the same rights: there is no unelevated side whose settings could steer an
// elevated one. Taken at its word, no process under Wine would read the user's settings.
bool RunsUnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool TokenIsElevated() {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &size)) return true;
    return elevation.TokenIsElevated != 0;
}

}  // namespace

bool ProcessIsElevated() {
    const int forced = g_override.load();
    if (forced >= 0) return forced != 0;
    static const bool elevated = !RunsUnderWine() && TokenIsElevated();
    return elevated;
}

void SetProcessElevationForTesting(int elevated) { g_override = elevated; }
