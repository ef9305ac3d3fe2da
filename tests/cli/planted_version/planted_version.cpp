// A version.dll planted beside a program (the SDK unpacked in Downloads, with a DLL someone put
// there). Its exports are the ones a program of ours could import; the first call of any of them
// leaves a mark, the file that KOVA_PLANTED_DLL_MARK names, and then fails as a stub would.
#include <windows.h>

namespace {

void LeaveMark() {
    wchar_t mark[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"KOVA_PLANTED_DLL_MARK", mark, MAX_PATH) == 0) return;
    HANDLE file = ::CreateFileW(mark, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

}  // namespace

extern "C" {

DWORD WINAPI PlantedGetFileVersionInfoSizeW(LPCWSTR, LPDWORD) {
    LeaveMark();
    return 0;
}
BOOL WINAPI PlantedGetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID) {
    LeaveMark();
    return FALSE;
}
BOOL WINAPI PlantedVerQueryValueW(LPCVOID, LPCWSTR, LPVOID*, PUINT) {
    LeaveMark();
    return FALSE;
}

}  // extern "C"
