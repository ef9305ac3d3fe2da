#include "tools/kova_app/request_log.h"

#include <windows.h>

#include "base/utf8.h"

bool RequestLog::Open(const std::wstring& path) {
    file_.Reset(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file_.IsValid();
}

void RequestLog::Append(const std::wstring& request) {
    if (!file_.IsValid()) return;
    // One request, one line: line breaks inside it are written as \r and \n.
    std::wstring line;
    for (wchar_t ch : request) {
        if (ch == L'\r') line += L"\\r";
        else if (ch == L'\n') line += L"\\n";
        else line += ch;
    }
    line += L'\n';
    const std::string bytes = Utf8FromWide(line);
    DWORD written = 0;
    ::WriteFile(file_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
