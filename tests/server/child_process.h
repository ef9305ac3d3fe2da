// Runs a program as a child process with its output captured, and tells the bitness of the
// process that really ran: under Wine, as on Windows, the plain program names and the system
// folder give the 32-bit or the 64-bit program depending on who asks.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ChildResult {
    std::wstring commandLine;
    DWORD exitCode = 0xFFFFFFFF;      // 0xFFFFFFFF: it did not start or did not end in time
    int bits = 0;                     // 32 or 64; 0 when it did not start
    std::vector<std::wstring> lines;  // standard output and error, one entry a line
    // Why it did not run to its end: the step that failed and its GetLastError, empty when it
    // did.
    std::wstring failure;

    // The command line and, when it did not run to its end, why: for a test's failure message.
    std::string Describe() const;
};

// Runs `commandLine` and waits at most 30 s for it.
ChildResult RunChild(std::wstring commandLine);

// This process's bitness.
constexpr int kOwnBits = sizeof(void*) * 8;
