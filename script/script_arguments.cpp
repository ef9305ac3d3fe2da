/*
 * Reads the VARIANT arguments of script calls into a text, a screen mode or a number. Each reader
 * first copies the value out of any reference, then rules out the special cases (missing, Null,
 * Empty), and only then lets OLE Automation convert the type. A value that does not fit is refused
 * with an error naming the member, and the output is then left unset.
 */
#include "script/script_arguments.h"

#include <oleauto.h>

#include <string>
#include <utility>

#include "base/ascii_case.h"
#include "base/unique_variant.h"
#include "kova_client.h"
#include "script/script_errors.h"

namespace {

struct ModeName {
    const wchar_t* name;
    SM mode;
};

// Several names may share a mode: "internal" matches the Internal row, whatever its case, and
// gives LocalOnly.
constexpr ModeName kModeNames[] = {
    {L"Default", Default},   {L"LocalOnly", LocalOnly},       {L"Internal", LocalOnly}, {L"Clone", Clone},
    {L"Extended", Extended}, {L"ExternalOnly", ExternalOnly}, {L"External", ExternalOnly},
};

HRESULT Refuse(const wchar_t* member, const std::wstring& what) {
    // The code's name, then what was wrong: the table's general meaning would say less.
    return RaiseError(kova::E_INVALID_PARAMETER, std::wstring(L"E_INVALID_PARAMETER: ") + member + L": " + what);
}

// Automation passes an omitted optional argument as this error value, not as VT_EMPTY.
bool IsMissing(const VARIANT& value) { return value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND; }

// The conversion functions take their source as a pointer to non-const; they only read it.
VARIANTARG* Source(const VARIANT& value) { return const_cast<VARIANTARG*>(&value); }

// The value itself, whatever the levels of reference around it.
HRESULT Dereference(const VARIANT& argument, UniqueVariant* value) {
    return ::VariantCopyInd(value->Receive(), Source(argument));
}

// `value` as `type`, into `converted`.
HRESULT Convert(const UniqueVariant& value, VARTYPE type, UniqueVariant* converted) {
    return ::VariantChangeType(converted->Receive(), Source(value.Get()), 0, type);
}

}  // namespace

bool ScreenModeFromName(const wchar_t* name, SM* mode) {
    if (!name) return false;
    for (const ModeName& row : kModeNames) {
        if (EqualsIgnoringAsciiCase(std::wstring(name), row.name)) {
            *mode = row.mode;
            return true;
        }
    }
    return false;
}

// Values of other types are accepted if they convert, so the number 12 arrives as "12". On success
// the caller owns a string that is never null.
HRESULT TextArgument(const VARIANT& argument, const wchar_t* member, const wchar_t* name, UniqueBstr* text) {
    UniqueVariant value;
    if (FAILED(Dereference(argument, &value))) return Refuse(member, std::wstring(name) + L" cannot be read");
    VARTYPE type = value.Get().vt;
    if (IsMissing(value.Get())) return Refuse(member, std::wstring(name) + L" is missing");
    if (type == VT_NULL || type == VT_EMPTY) {
        return Refuse(member, std::wstring(name) + L" is needed as a text, not Null or Empty");
    }
    if (type != VT_BSTR) {
        UniqueVariant converted;
        if (FAILED(Convert(value, VT_BSTR, &converted))) {
            return Refuse(member, std::wstring(name) + L" is needed as a text");
        }
        value = std::move(converted);
    }
    text->Reset(value.Release().bstrVal);  // taken out of the variant, which no longer owns it
    // A null BSTR stands for an empty string in Automation; a real empty one is allocated so that
    // callers need not tell the two apart.
    if (!text->IsValid()) text->Reset(::SysAllocString(L""));
    if (!text->IsValid()) return RaiseError(kova::E_INTERNAL_ERROR, DescribeCode(kova::E_INTERNAL_ERROR));
    return S_OK;
}

HRESULT ScreenModeArgument(const VARIANT& argument, const wchar_t* member, SM* mode) {
    const wchar_t kChoices[] =
        L"use Default, LocalOnly or internal, Clone, Extended, ExternalOnly or external, or the number 0 to 4";
    UniqueVariant value;
    if (FAILED(Dereference(argument, &value)) || IsMissing(value.Get())) {
        return Refuse(member, std::wstring(L"the screen mode is missing (") + kChoices + L")");
    }
    const VARIANT& given = value.Get();
    if (given.vt == VT_BSTR) {
        const wchar_t* name = given.bstrVal ? given.bstrVal : L"";
        // A text that is no known name is not refused yet: it falls through to the number
        // conversion, so "2" is taken as mode 2, while "abc" fails there and is refused.
        if (ScreenModeFromName(name, mode)) return S_OK;
    }
    // Starts out of range, so a value that is not converted ends in the refusal below. Null and
    // Empty are kept from the conversion because Empty would become 0 and pass as a valid mode.
    LONG number = -1;
    UniqueVariant converted;
    if (given.vt != VT_NULL && given.vt != VT_EMPTY && SUCCEEDED(Convert(value, VT_I4, &converted))) {
        number = converted.Get().lVal;
    }
    // The check relies on Default being the lowest mode and ExternalOnly the highest; the cast
    // below is valid only within that range.
    if (number < Default || number > ExternalOnly) {
        std::wstring shown = L"this value";
        if (given.vt == VT_BSTR) {
            // Texts are quoted as given and other values shown in their text form; one with no
            // text form, such as Null, stays "this value".
            shown = L"\"" + std::wstring(given.bstrVal ? given.bstrVal : L"") + L"\"";
        } else if (SUCCEEDED(Convert(value, VT_BSTR, &converted))) {
            shown = converted.Get().bstrVal ? converted.Get().bstrVal : L"";
        }
        return Refuse(member, L"unknown screen mode " + shown + L" (" + kChoices + L")");
    }
    *mode = static_cast<SM>(number);
    return S_OK;
}

// Only an omitted argument gets the missing value; Null and Empty are refused, since Empty would
// otherwise read as 0. The conversion rounds fractions, so 3.7 gives 4, and it fails for text that
// is no number or a value beyond the LONG range.
HRESULT NumberArgument(const VARIANT& argument, const wchar_t* member, const wchar_t* name, LONG missing, LONG* value) {
    UniqueVariant read;
    if (FAILED(Dereference(argument, &read))) return Refuse(member, std::wstring(name) + L" cannot be read");
    if (IsMissing(read.Get())) {
        *value = missing;
        return S_OK;
    }
    UniqueVariant converted;
    if (read.Get().vt == VT_NULL || read.Get().vt == VT_EMPTY || FAILED(Convert(read, VT_I4, &converted))) {
        return Refuse(member, std::wstring(name) + L" is needed as a whole number");
    }
    *value = converted.Get().lVal;
    return S_OK;
}
