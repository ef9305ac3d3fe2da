#include "automation/pipe_server_identity.h"

#include <vector>

#include "base/file_paths.h"
#include "base/format_text.h"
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

bool CheckPipeServer(HANDLE pipe, const ExpectedServer& expected, std::wstring* refusal) {
    ULONG serverProcessId = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &serverProcessId)) {
        *refusal = FormatText(L"its server cannot be told (GetNamedPipeServerProcessId failed with error %lu)",
                              ::GetLastError());
        return false;
    }
    const std::wstring served = FullPathOf(ProcessImagePath(serverProcessId));
    const std::wstring found =
        FormatText(L"served by process %lu (\"%ls\")", serverProcessId, served.empty() ? L"unknown" : served.c_str());
    if (serverProcessId != expected.processId) {
        *refusal = FormatText(L"%ls, not by the application started (process %lu, \"%ls\")", found.c_str(),
                              expected.processId, expected.executablePath.c_str());
        return false;
    }
    // Pipe names are machine-wide: the same program in another logon session is not ours.
    ULONG serverSession = 0;
    DWORD ownSession = 0;
    if (!::GetNamedPipeServerSessionId(pipe, &serverSession) ||
        !::ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession)) {
        *refusal = FormatText(L"%ls, whose session cannot be told (error %lu)", found.c_str(), ::GetLastError());
        return false;
    }
    if (serverSession != ownSession) {
        *refusal = FormatText(L"%ls in session %lu, not in the client's session %lu", found.c_str(), serverSession,
                              ownSession);
        return false;
    }
    const std::wstring expectedPath = FullPathOf(expected.executablePath);
    if (served.empty() || expectedPath.empty() || !SamePath(served, expectedPath)) {
        *refusal = FormatText(L"%ls, which does not run the application \"%ls\"", found.c_str(),
                              expected.executablePath.c_str());
        return false;
    }
    return true;
}
