// A second (third...) process for the trace log tests.
//   trace_writer file <path> <cap bytes> <count> <tag>   appends <count> numbered lines
//   trace_writer line <count>                             writes <count> error lines through
//                                                         the log as the environment sets it
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "base/trace_file.h"
#include "base/trace_log.h"

int wmain(int argc, wchar_t** argv) {
    if (argc == 6 && std::wcscmp(argv[1], L"file") == 0) {
        TraceFile file(argv[2], std::wcstoull(argv[3], nullptr, 10));
        unsigned long count = std::wcstoul(argv[4], nullptr, 10);
        std::wstring tag(argv[5]);
        for (unsigned long i = 0; i < count; ++i) {
            char line[128];
            std::snprintf(line, sizeof(line), "%ls %05lu ................................\r\n", tag.c_str(), i);
            // A writer that is held up beyond the wait drops its line; these tests count every
            // line, so they try again.
            while (!file.Append(line)) ::Sleep(1);
        }
        return 0;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"line") == 0) {
        unsigned long count = std::wcstoul(argv[2], nullptr, 10);
        for (unsigned long i = 0; i < count; ++i) KOVA_TRACE_ERROR(kNoTraceSession, L"writer line %lu", i);
        return 0;
    }
    return 2;
}
