// Owner of one Win32 thread-local storage slot, allocated when the module loads and freed when
// it unloads. The module uses these rather than the compiler's thread_local: MinGW builds that
// on a structure per thread, made on a client's thread by its first call and freed only when
// that thread ends, so every load and unload of the DLL on a long-lived client thread left
// handles behind. A slot holds one pointer-sized value per thread and needs no clean-up.
#pragma once

#include <windows.h>

#include "base/unique_resource.h"

struct TlsIndexTraits {
    using Type = DWORD;
    static Type None() noexcept { return TLS_OUT_OF_INDEXES; }
    static bool IsNone(Type index) noexcept { return index == TLS_OUT_OF_INDEXES; }
    static void Close(Type index) noexcept { ::TlsFree(index); }
};

class ThreadSlot {
public:
    ThreadSlot() : index_(::TlsAlloc()) {}

    // Null when nothing was stored on this thread, or when no slot could be had. The calling
    // thread's last error is kept (TlsGetValue resets it).
    void* Get() const {
        if (!index_.IsValid()) return nullptr;
        const DWORD error = ::GetLastError();
        void* value = ::TlsGetValue(index_.Get());
        ::SetLastError(error);
        return value;
    }
    // False when no slot could be had.
    bool Set(void* value) {
        return index_.IsValid() && ::TlsSetValue(index_.Get(), value) != FALSE;
    }

private:
    UniqueResource<TlsIndexTraits> index_;
};
