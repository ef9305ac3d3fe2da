// Text files read whole: the project's own files (UTF-8), and the reports that test programs
// write in UTF-16.
#pragma once

#include <cstdio>
#include <string>

#include "base/utf8.h"

// The file's text; empty when it cannot be read.
inline std::wstring ReadUtf8File(const std::wstring& path) {
    FILE* file = ::_wfopen(path.c_str(), L"rb");
    if (!file) return std::wstring();
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    return WideFromUtf8(bytes);
}

// The file's UTF-16 text (no byte order mark expected); empty when it cannot be read.
inline std::wstring ReadUtf16File(const std::wstring& path) {
    FILE* file = ::_wfopen(path.c_str(), L"rb");
    if (!file) return std::wstring();
    std::wstring text;
    wchar_t buffer[2048];
    for (size_t n; (n = std::fread(buffer, sizeof(wchar_t), 2048, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}
