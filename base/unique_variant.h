// Owner of one VARIANT: cleared (its string freed, its interface released) when it goes. An
// empty owner holds VT_EMPTY, so Receive gives a VARIANT ready to be filled.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "base/unique_resource.h"

struct VariantTraits {
    using Type = VARIANT;
    static Type None() noexcept {
        VARIANT value;
        ::VariantInit(&value);
        return value;
    }
    static bool IsNone(const Type& value) noexcept { return value.vt == VT_EMPTY; }
    static void Close(Type value) noexcept { ::VariantClear(&value); }
};
using UniqueVariant = UniqueResource<VariantTraits>;
