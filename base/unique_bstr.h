// Owner of one automation string (BSTR), with the few helpers that its users need.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "base/unique_resource.h"

struct BstrTraits {
    using Type = BSTR;
    static Type None() noexcept { return nullptr; }
    static bool IsNone(Type text) noexcept { return text == nullptr; }
    static void Close(Type text) noexcept { ::SysFreeString(text); }
};

// A string is taken over only through Reset or Receive: the constructor copies, so a BSTR
// handed to it is never freed twice.
class UniqueBstr : public UniqueResource<BstrTraits> {
public:
    UniqueBstr() = default;
    // A copy of `text` up to its first NUL; none for a null `text` or when it cannot be allocated.
    explicit UniqueBstr(const wchar_t* text) : UniqueResource(text ? ::SysAllocString(text) : nullptr) {}

    // A copy of `text` (length-counted, embedded NULs kept); none when it cannot be allocated.
    static UniqueBstr FromText(const std::wstring& text) {
        UniqueBstr result;
        result.Reset(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
        return result;
    }

    UINT Length() const { return ::SysStringLen(Get()); }
    // The text up to the first NUL; empty for none.
    std::wstring Text() const { return IsValid() ? std::wstring(Get()) : std::wstring(); }
};
