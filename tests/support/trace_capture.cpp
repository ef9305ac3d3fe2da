#include "tests/support/trace_capture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>

#include "base/trace_file.h"
#include "base/trace_log.h"
#include "base/unique_resource.h"

const std::wstring& ProcessRunToken() {
    // The moment the process first asked, with its id.
    static const std::wstring token = [] {
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        return std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(now.QuadPart % 1000000007);
    }();
    return token;
}

std::wstring UniqueTempPath(const wchar_t* stem, const wchar_t* suffix) {
    static std::atomic<int> counter{0};
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + stem + L"_" + ProcessRunToken() + L"_" + std::to_wstring(++counter) + suffix;
}

std::string ReadWholeFile(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid()) return std::string();
    std::string text;
    char buffer[8192];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

TraceCapture::TraceCapture(const wchar_t* level) : path_(UniqueTempPath(L"kova_trace", L".log")) {
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", path_.c_str());
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG_LEVEL", level);
    RefreshTraceSettings();
}

TraceCapture::~TraceCapture() {
    // A test whose trace says that something cannot happen has found a fault of ours, whatever
    // else it checks (the fault may have come on a thread of a process that had no handler).
    for (const std::string& line : Lines()) {
        if (line.find("cannot happen") != std::string::npos) ADD_FAILURE() << "the trace holds: " << line;
    }
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", nullptr);
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG_LEVEL", nullptr);
    RefreshTraceSettings();
    ::DeleteFileW(path_.c_str());
    ::DeleteFileW((path_ + L".1").c_str());
}

std::string TraceCapture::Text() const { return ReadWholeFile(path_); }

std::vector<std::string> TraceCapture::Lines() const { return TraceLinesOf(Text()); }

std::vector<std::string> TraceLinesOf(const std::string& fileText) {
    std::string text = fileText;
    // The file's own first line is no line of the log.
    if (text.compare(0, std::strlen(kTraceFileFirstLine), kTraceFileFirstLine) == 0) {
        text.erase(0, std::strlen(kTraceFileFirstLine));
    }
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}
