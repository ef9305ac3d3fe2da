// A sentence built in printf form, wide (%ls for wide strings, %lu for DWORD): the causes that
// results carry.
#pragma once

#include <cstdarg>
#include <cwchar>
#include <string>

inline std::wstring FormatTextV(const wchar_t* format, va_list args) {
    wchar_t buffer[512];
    const int written = std::vswprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), format, args);
    // A sentence too long for the buffer is cut, not lost.
    if (written < 0) buffer[sizeof(buffer) / sizeof(buffer[0]) - 1] = L'\0';
    return buffer;
}

inline std::wstring FormatText(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = FormatTextV(format, args);
    va_end(args);
    return text;
}
