#include "automation/pipe_server_identity.h"

#include <vector>

#include "base/file_paths.h"
#include "base/unique_resource.h"

namespace {

std::wstring ProcessImagePath(DWORD processId) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.IsValid()) return std::wstring();
    // Long paths ("\\?\" form) may exceed MAX_PATH; the API reports the need by failing.
    for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
        std::vector<wchar_t> buffer(capacity);
        DWORD size = capacity;
        if (::QueryFullProcessImageNameW(process.Get(), 0, buffer.data(), &size)) {
            return std::wstring(buffer.data(), size);
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::wstring();
    }
    return std::wstring();
}

}  // namespace

bool IsPipeServedBy(HANDLE pipe, const std::wstring& expectedPath, std::wstring* servedPath) {
    ULONG serverProcessId = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &serverProcessId)) return false;
    const std::wstring served = FullPathOf(ProcessImagePath(serverProcessId));
    if (servedPath) *servedPath = served;
    const std::wstring expected = FullPathOf(expectedPath);
    if (served.empty() || expected.empty()) return false;
    return ::CompareStringOrdinal(served.c_str(), static_cast<int>(served.size()), expected.c_str(),
                                  static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}
