// A version.dll planted beside a program (the SDK unpacked in Downloads, with a DLL someone put
// there): it does nothing but leave a mark, the file that KOVA_PLANTED_DLL_MARK names, when a
// process loads it. Its exports are the ones a program of ours could import, as stubs.
#include <windows.h>

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t mark[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"KOVA_PLANTED_DLL_MARK", mark, MAX_PATH) == 0) return TRUE;
    HANDLE file = ::CreateFileW(mark, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    return TRUE;
}

DWORD WINAPI PlantedGetFileVersionInfoSizeW(LPCWSTR, LPDWORD) { return 0; }
BOOL WINAPI PlantedGetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID) { return FALSE; }
BOOL WINAPI PlantedVerQueryValueW(LPCVOID, LPCWSTR, LPVOID*, PUINT) { return FALSE; }

}  // extern "C"
