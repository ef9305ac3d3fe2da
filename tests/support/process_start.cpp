#include "tests/support/process_start.h"

#include <cstdio>

#include "base/process_start.h"

BOOL StartProcess(const wchar_t* applicationName, const std::wstring& commandLine, BOOL inheritHandles,
                  DWORD creationFlags, STARTUPINFOW& startup, PROCESS_INFORMATION& created) {
    int restarts = 0;
    const BOOL started =
        StartProcess(applicationName, commandLine, inheritHandles, creationFlags, nullptr, startup, created, restarts);
    const DWORD error = ::GetLastError();
    for (int i = 0; i < restarts; ++i) {
        std::fprintf(stderr, "process start: Wine ended the new process before it ran (error %ld); started again: %ls\n",
                     ERROR_INTERNAL_ERROR, commandLine.c_str());
    }
    if (restarts) std::fflush(stderr);
    ::SetLastError(error);  // the caller reports the last try's error
    return started;
}

BOOL StartProcess(const std::wstring& commandLine, BOOL inheritHandles, DWORD creationFlags, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& created) {
    return StartProcess(nullptr, commandLine, inheritHandles, creationFlags, startup, created);
}
