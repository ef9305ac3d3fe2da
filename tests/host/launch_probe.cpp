// Stands in for the Kova application in the launch tests: writes the command line it was given,
// its own path and its current directory to "launch.txt" beside itself, and exits with 0 only
// when its one argument is "/Automation".
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

int main() {
    wchar_t self[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 3;
    wchar_t current[MAX_PATH];
    const DWORD currentLength = ::GetCurrentDirectoryW(MAX_PATH, current);
    if (currentLength == 0 || currentLength >= MAX_PATH) return 6;
    std::wstring report = std::wstring(::GetCommandLineW()) + L"\n" + self + L"\n" + current + L"\n";

    std::wstring output(self);
    output.erase(output.find_last_of(L'\\') + 1);
    output += L"launch.txt";
    HANDLE file = ::CreateFileW(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    BOOL ok = ::WriteFile(file, report.data(), static_cast<DWORD>(report.size() * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(file);
    if (!ok) return 5;

    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    bool automation = argv != nullptr && argc == 2 && std::wcscmp(argv[1], L"/Automation") == 0;
    if (argv) ::LocalFree(argv);
    return automation ? 0 : 2;
}
