#include "tests/support/trace_capture.h"

#include <windows.h>

#include <atomic>
#include <sstream>

#include "base/trace_log.h"

std::wstring UniqueTempPath(const wchar_t* stem, const wchar_t* suffix) {
    static std::atomic<int> counter{0};
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + stem + L"_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
           std::to_wstring(++counter) + suffix;
}

std::string ReadWholeFile(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char buffer[8192];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    ::CloseHandle(file);
    return text;
}

std::string Utf8Of(const std::wstring& text) {
    int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string utf8(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr,
                              nullptr);
    }
    return utf8;
}

TraceCapture::TraceCapture(const wchar_t* level) : path_(UniqueTempPath(L"kova_trace", L".log")) {
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", path_.c_str());
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG_LEVEL", level);
    RefreshTraceSettings();
}

TraceCapture::~TraceCapture() {
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", nullptr);
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG_LEVEL", nullptr);
    RefreshTraceSettings();
    ::DeleteFileW(path_.c_str());
    ::DeleteFileW((path_ + L".1").c_str());
}

std::string TraceCapture::Text() const { return ReadWholeFile(path_); }

std::vector<std::string> TraceCapture::Lines() const {
    std::vector<std::string> lines;
    std::istringstream text(Text());
    std::string line;
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}
