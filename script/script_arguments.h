// The arguments that scripts hand to the session as VARIANTs (by value or by reference), read
// and checked. A bad one raises E_INVALID_PARAMETER with a description that names the member
// and the argument.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "QuimbelKovaLib.h"
#include "base/unique_bstr.h"

// A text: a string, or a number as its text. Null, Empty (a JScript `undefined`) and a missing
// argument are refused.
HRESULT TextArgument(const VARIANT& argument, const wchar_t* member, const wchar_t* name, UniqueBstr* text);

// A screen mode: its number (0 to 4) or a name, ignoring case: the enumeration's own
// (Default, LocalOnly, Clone, Extended, ExternalOnly) or the command line's (internal,
// external). Invalid (5) is refused: it is no mode to apply.
HRESULT ScreenModeArgument(const VARIANT& argument, const wchar_t* member, SM* mode);
// The mode of a name, false for a name that is none.
bool ScreenModeFromName(const wchar_t* name, SM* mode);

// A whole number; a missing optional argument gives `missing`.
HRESULT NumberArgument(const VARIANT& argument, const wchar_t* member, const wchar_t* name, LONG missing, LONG* value);
