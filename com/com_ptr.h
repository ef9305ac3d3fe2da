// Owner of one COM interface pointer: released exactly once, when the owner goes.
#pragma once

#include <unknwn.h>

#include "base/unique_resource.h"

template <class T>
struct ComPtrTraits {
    using Type = T*;
    static Type None() noexcept { return nullptr; }
    static bool IsNone(Type pointer) noexcept { return pointer == nullptr; }
    static void Close(Type pointer) noexcept { pointer->Release(); }
};

template <class T>
class ComPtr : public UniqueResource<ComPtrTraits<T>> {
public:
    ComPtr() = default;

    T* operator->() const noexcept { return this->Get(); }
    // For QueryInterface and the creation functions, which fill a void**.
    void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(this->Receive()); }
};
