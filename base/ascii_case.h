// The one case rule of the protocol words, the registry scripts and the client's words: only the
// letters a to z and A to Z fold; every other character must match as it stands. Free of Windows
// headers, so the codec (which the host fuzzer builds) can use it too.
#pragma once

#include <cstddef>
#include <cwchar>
#include <string>

inline wchar_t UpperAsciiLetter(wchar_t ch) {
    return (ch >= L'a' && ch <= L'z') ? static_cast<wchar_t>(ch - L'a' + L'A') : ch;
}

inline std::wstring UpperAsciiLetters(std::wstring text) {
    for (wchar_t& ch : text) ch = UpperAsciiLetter(ch);
    return text;
}

// Whole texts of the given lengths (embedded NULs count).
inline bool EqualsIgnoringAsciiCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i) {
        if (UpperAsciiLetter(a[i]) != UpperAsciiLetter(b[i])) return false;
    }
    return true;
}

inline bool EqualsIgnoringAsciiCase(const std::wstring& text, const wchar_t* word) {
    return EqualsIgnoringAsciiCase(text.data(), text.size(), word, std::wcslen(word));
}

inline bool StartsWithIgnoringAsciiCase(const std::wstring& text, const wchar_t* prefix) {
    const size_t length = std::wcslen(prefix);
    return text.size() >= length && EqualsIgnoringAsciiCase(text.data(), length, prefix, length);
}
