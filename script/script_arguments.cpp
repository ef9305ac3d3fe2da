#include "script/script_arguments.h"

#include <oleauto.h>

#include <string>

#include "base/ascii_case.h"
#include "kova_client.h"
#include "script/script_errors.h"

namespace {

struct ModeName {
    const wchar_t* name;
    SM mode;
};

constexpr ModeName kModeNames[] = {
    {L"Default", Default},   {L"LocalOnly", LocalOnly},       {L"Internal", LocalOnly}, {L"Clone", Clone},
    {L"Extended", Extended}, {L"ExternalOnly", ExternalOnly}, {L"External", ExternalOnly},
};

HRESULT Refuse(const wchar_t* member, const std::wstring& what) {
    // The code's name, then what was wrong: the table's general meaning would say less.
    return RaiseError(kova::E_INVALID_PARAMETER, std::wstring(L"E_INVALID_PARAMETER: ") + member + L": " + what);
}

bool IsMissing(const VARIANT& value) { return value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND; }

// The value itself, whatever the levels of reference around it.
HRESULT Dereference(const VARIANT& argument, VARIANT* value) {
    ::VariantInit(value);
    return ::VariantCopyInd(value, const_cast<VARIANT*>(&argument));
}

class Variant {
public:
    Variant() { ::VariantInit(&value_); }
    ~Variant() { ::VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* Get() { return &value_; }
    const VARIANT& operator*() const { return value_; }

private:
    VARIANT value_;
};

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

HRESULT TextArgument(const VARIANT& argument, const wchar_t* member, const wchar_t* name, ScopedBstr* text) {
    Variant value;
    if (FAILED(Dereference(argument, value.Get()))) return Refuse(member, std::wstring(name) + L" cannot be read");
    VARTYPE type = (*value).vt;
    if (IsMissing(*value)) return Refuse(member, std::wstring(name) + L" is missing");
    if (type == VT_NULL || type == VT_EMPTY) {
        return Refuse(member, std::wstring(name) + L" is needed as a text, not Null or Empty");
    }
    if (type != VT_BSTR && FAILED(::VariantChangeType(value.Get(), value.Get(), 0, VT_BSTR))) {
        return Refuse(member, std::wstring(name) + L" is needed as a text");
    }
    text->Reset(value.Get()->bstrVal);  // taken out of the variant, which no longer owns it
    value.Get()->vt = VT_EMPTY;
    if (text->IsNull()) text->Reset(::SysAllocString(L""));
    if (text->IsNull()) return RaiseError(kova::E_INTERNAL_ERROR, DescribeCode(kova::E_INTERNAL_ERROR));
    return S_OK;
}

HRESULT ScreenModeArgument(const VARIANT& argument, const wchar_t* member, SM* mode) {
    const wchar_t kChoices[] =
        L"use Default, LocalOnly or internal, Clone, Extended, ExternalOnly or external, or the number 0 to 4";
    Variant value;
    if (FAILED(Dereference(argument, value.Get())) || IsMissing(*value)) {
        return Refuse(member, std::wstring(L"the screen mode is missing (") + kChoices + L")");
    }
    if ((*value).vt == VT_BSTR) {
        const wchar_t* name = (*value).bstrVal ? (*value).bstrVal : L"";
        if (ScreenModeFromName(name, mode)) return S_OK;
    }
    LONG number = -1;
    Variant converted;
    if ((*value).vt != VT_NULL && (*value).vt != VT_EMPTY &&
        SUCCEEDED(::VariantChangeType(converted.Get(), value.Get(), 0, VT_I4))) {
        number = (*converted).lVal;
    }
    if (number < Default || number > ExternalOnly) {
        std::wstring shown = L"this value";
        if ((*value).vt == VT_BSTR) {
            shown = L"\"" + std::wstring((*value).bstrVal ? (*value).bstrVal : L"") + L"\"";
        } else if (SUCCEEDED(::VariantChangeType(converted.Get(), value.Get(), 0, VT_BSTR))) {
            shown = (*converted).bstrVal ? (*converted).bstrVal : L"";
        }
        return Refuse(member, L"unknown screen mode " + shown + L" (" + kChoices + L")");
    }
    *mode = static_cast<SM>(number);
    return S_OK;
}

HRESULT NumberArgument(const VARIANT& argument, const wchar_t* member, const wchar_t* name, LONG missing, LONG* value) {
    Variant read;
    if (FAILED(Dereference(argument, read.Get()))) return Refuse(member, std::wstring(name) + L" cannot be read");
    if (IsMissing(*read)) {
        *value = missing;
        return S_OK;
    }
    Variant converted;
    if ((*read).vt == VT_NULL || (*read).vt == VT_EMPTY ||
        FAILED(::VariantChangeType(converted.Get(), read.Get(), 0, VT_I4))) {
        return Refuse(member, std::wstring(name) + L" is needed as a whole number");
    }
    *value = (*converted).lVal;
    return S_OK;
}
