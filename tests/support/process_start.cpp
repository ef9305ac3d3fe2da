#include "tests/support/process_start.h"

#include <cstdio>

BOOL StartProcess(std::wstring commandLine, BOOL inheritHandles, DWORD creationFlags, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& created) {
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        std::wstring writable = commandLine;  // CreateProcessW may write to its command line
        if (::CreateProcessW(nullptr, &writable[0], nullptr, nullptr, inheritHandles, creationFlags, nullptr, nullptr,
                             &startup, &created)) {
            return TRUE;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == kTries) {
            ::SetLastError(error);
            return FALSE;
        }
        // A Wine workaround: see the header.
        std::fprintf(stderr, "process start: Wine ended the new process before it ran (error %lu), starting it again: %ls\n",
                     static_cast<unsigned long>(error), commandLine.c_str());
        std::fflush(stderr);
    }
}
