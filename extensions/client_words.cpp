#include "extensions/client_words.h"

#include <cwchar>

namespace {

wchar_t FoldAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

bool IsClientWord(BSTR text, const wchar_t* word) {
    // The whole automation string counts, so a word followed by an embedded NUL and more text
    // is not the word.
    UINT length = text ? ::SysStringLen(text) : 0;
    if (length != std::wcslen(word)) return false;
    for (UINT i = 0; i < length; ++i) {
        if (FoldAsciiLetter(text[i]) != FoldAsciiLetter(word[i])) return false;
    }
    return true;
}
