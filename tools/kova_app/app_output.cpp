#include "tools/kova_app/app_output.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include "base/unique_resource.h"
#include "base/utf8.h"
#include "tools/kova_app/request_log.h"

namespace {

const wchar_t kPrefix[] = L"KovaApp: ";
const wchar_t kTitle[] = L"KovaApp";

// Lines come from the main thread and from the pipe server's threads.
std::mutex lock;
RequestLog* requestLog = nullptr;
std::vector<std::wstring> heldLines;

// The caller's console, attached on the first line for it.
bool consoleTried = false;
UniqueHandle console;

bool WriteBytes(HANDLE handle, const std::wstring& text) {
    const std::string bytes = Utf8FromWide(text);
    DWORD written = 0;
    return ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool WriteConsoleText(HANDLE handle, const std::wstring& text) {
    DWORD written = 0;
    return ::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE;
}

HANDLE ParentConsole() {
    if (!consoleTried) {
        consoleTried = true;
        if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
            console.Reset(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
        }
    }
    return console.IsValid() ? console.Get() : nullptr;
}

// The caller's stream, first match wins: a file or pipe that the parent handed over (a redirection
// in cmd or PowerShell, a test's capture); the parent's console (a program typed in cmd or
// PowerShell); a character device that the parent handed over (Wine started from a Unix terminal
// gives its program the terminal so: a Wine workaround, Windows hands a desktop program no
// terminal). False when there is no caller to tell.
bool WriteToCaller(AppStream stream, const std::wstring& text) {
    const HANDLE handed = ::GetStdHandle(stream == AppStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    const DWORD type = handed != nullptr && handed != INVALID_HANDLE_VALUE ? ::GetFileType(handed) : FILE_TYPE_UNKNOWN;
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) return WriteBytes(handed, text);
    if (const HANDLE attached = ParentConsole()) return WriteConsoleText(attached, text);
    if (type == FILE_TYPE_CHAR) {
        DWORD mode = 0;
        return ::GetConsoleMode(handed, &mode) ? WriteConsoleText(handed, text) : WriteBytes(handed, text);
    }
    return false;
}

void SayLocked(const std::wstring& line) {
    ::OutputDebugStringW((line + L"\n").c_str());
    if (requestLog != nullptr) {
        requestLog->Append(line);
    } else {
        heldLines.push_back(line);
    }
}

}  // namespace

void SayAppLine(const std::wstring& text) {
    std::lock_guard<std::mutex> guard(lock);
    SayLocked(kPrefix + text);
}

void TellCaller(AppStream stream, const std::wstring& text) {
    std::lock_guard<std::mutex> guard(lock);
    SayLocked(kPrefix + text);
    WriteToCaller(stream, kPrefix + text + L"\r\n");
}

void ShowUsage(const std::wstring& problem, const std::wstring& usage) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!problem.empty()) SayLocked(kPrefix + problem);
        const std::wstring told = problem.empty() ? usage : kPrefix + problem + L"\r\n" + usage;
        if (WriteToCaller(problem.empty() ? AppStream::kOutput : AppStream::kError, told + L"\r\n")) return;
    }
    const std::wstring shown = problem.empty() ? usage : problem + L"\r\n\r\n" + usage;
    // No caller to tell: a desktop program started from Explorer, a shortcut or Run.
    ::MessageBoxW(nullptr, shown.c_str(), kTitle, MB_OK | MB_SETFOREGROUND | (problem.empty() ? MB_ICONINFORMATION : MB_ICONERROR));
}

void SendAppLinesTo(RequestLog* log) {
    std::lock_guard<std::mutex> guard(lock);
    requestLog = log;
    if (requestLog == nullptr) return;
    for (const std::wstring& line : heldLines) requestLog->Append(line);
    heldLines.clear();
}
