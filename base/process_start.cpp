#include "base/process_start.h"

BOOL StartProcess(const wchar_t* applicationName, const std::wstring& commandLine, BOOL inheritHandles,
                  DWORD creationFlags, const wchar_t* currentDirectory, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& created, int& restarts) {
    constexpr int kTries = 3;
    restarts = 0;
    for (;;) {
        std::wstring writable = commandLine;  // CreateProcessW may write to its command line
        if (::CreateProcessW(applicationName, &writable[0], nullptr, nullptr, inheritHandles, creationFlags, nullptr,
                             currentDirectory, &startup, &created)) {
            return TRUE;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || restarts == kTries - 1) {
            ::SetLastError(error);
            return FALSE;
        }
        ++restarts;  // the Wine workaround of the header
    }
}
