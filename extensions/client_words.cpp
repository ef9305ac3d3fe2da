#include "extensions/client_words.h"

#include <cwchar>

#include "base/ascii_case.h"

bool IsClientWord(BSTR text, const wchar_t* word) {
    // The whole automation string counts, so a word followed by an embedded NUL and more text
    // is not the word.
    const UINT length = text ? ::SysStringLen(text) : 0;
    return EqualsIgnoringAsciiCase(text ? text : L"", length, word, std::wcslen(word));
}
