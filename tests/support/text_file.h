// A UTF-8 text file read whole, for tests that check what the project's own files say.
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
