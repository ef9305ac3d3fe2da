#include "tests/support/child_processes.h"

#include <tlhelp32.h>

#include "base/unique_resource.h"

std::vector<DWORD> ChildProcesses(DWORD parent, const wchar_t* exeName) {
    std::vector<DWORD> ids;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid()) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (entry.th32ParentProcessID == parent && ::lstrcmpiW(entry.szExeFile, exeName) == 0) {
            ids.push_back(entry.th32ProcessID);
        }
    }
    return ids;
}

bool TerminateChildProcesses(DWORD parent, const wchar_t* exeName) {
    const std::vector<DWORD> ids = ChildProcesses(parent, exeName);
    bool ended = !ids.empty();
    for (DWORD id : ids) {
        UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        ended = ended && process.IsValid() && ::TerminateProcess(process.Get(), 9) &&
                ::WaitForSingleObject(process.Get(), 10000) == WAIT_OBJECT_0;
    }
    return ended;
}
