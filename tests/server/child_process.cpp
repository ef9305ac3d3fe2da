#include "tests/server/child_process.h"
#include "tests/support/process_start.h"

#include "base/unique_resource.h"

namespace {

// A WOW64 process is a 32-bit process on 64-bit Windows; a process that is not is of the
// system's bitness, which a 32-bit observer learns from being WOW64 itself.
int BitsOf(HANDLE process) {
    BOOL childWow64 = FALSE;
    if (!::IsWow64Process(process, &childWow64)) return 0;
    if (childWow64) return 32;
#ifdef _WIN64
    return 64;
#else
    BOOL ownWow64 = FALSE;
    ::IsWow64Process(::GetCurrentProcess(), &ownWow64);
    return ownWow64 ? 64 : 32;
#endif
}

std::wstring StepFailed(const wchar_t* step, DWORD error) { return std::wstring(step) + L" failed with error " + std::to_wstring(error); }

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

}  // namespace

std::string ChildResult::Describe() const {
    std::string text = "command line: " + Narrow(commandLine);
    if (!failure.empty()) text += "; " + Narrow(failure);
    return text;
}

ChildResult RunChild(std::wstring commandLine) {
    ChildResult result;
    result.commandLine = commandLine;
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE readRaw = nullptr, writeRaw = nullptr;
    if (!::CreatePipe(&readRaw, &writeRaw, &inheritable, 0)) {
        result.failure = StepFailed(L"CreatePipe", ::GetLastError());
        return result;
    }
    UniqueHandle read(readRaw), write(writeRaw);
    ::SetHandleInformation(read.Get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write.Get();
    startup.hStdError = write.Get();
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    // Suspended until its bitness is read: a short-lived program may be gone before.
    if (!StartProcess(commandLine, TRUE, CREATE_SUSPENDED, startup, process)) {
        result.failure = StepFailed(L"CreateProcessW", ::GetLastError());
        return result;
    }
    UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
    result.bits = BitsOf(processHandle.Get());
    if (result.bits == 0) result.failure = StepFailed(L"IsWow64Process", ::GetLastError());
    if (::ResumeThread(threadHandle.Get()) == static_cast<DWORD>(-1)) {
        result.failure = StepFailed(L"ResumeThread", ::GetLastError());
    }
    write.Reset();  // the child holds the only writing end now

    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read.Get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
    if (::WaitForSingleObject(processHandle.Get(), 30000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(processHandle.Get(), &result.exitCode);
    } else {
        result.failure = L"the process did not end within 30 s";
    }
    std::wstring line;
    for (char c : output) {
        if (c == '\r') continue;
        if (c == '\n') {
            result.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<wchar_t>(static_cast<unsigned char>(c));
        }
    }
    if (!line.empty()) result.lines.push_back(line);
    return result;
}
