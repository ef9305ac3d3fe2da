// Words that a client passes (keys, filters, types) are matched against the whole text,
// ignoring the case of the letters A to Z only; a null string is the empty word.
#pragma once

#include <windows.h>
#include <oleauto.h>

bool IsClientWord(BSTR text, const wchar_t* word);
