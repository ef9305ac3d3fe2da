// Owner of one Win32 thread-local storage slot, allocated when the module loads and freed when
// it unloads. The module uses these rather than the compiler's thread_local: MinGW builds that
// on a structure per thread, made on a client's thread by its first call and freed only when
// that thread ends, so every load and unload of the DLL on a long-lived client thread left
// handles behind. A slot holds one pointer-sized value per thread and needs no clean-up.
#pragma once

#include <windows.h>

class ThreadSlot {
public:
    ThreadSlot() : index_(::TlsAlloc()) {}
    ~ThreadSlot() {
        if (index_ != TLS_OUT_OF_INDEXES) ::TlsFree(index_);
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // Null when nothing was stored on this thread, or when no slot could be had. The calling
    // thread's last error is kept (TlsGetValue resets it).
    void* Get() const {
        if (index_ == TLS_OUT_OF_INDEXES) return nullptr;
        const DWORD error = ::GetLastError();
        void* value = ::TlsGetValue(index_);
        ::SetLastError(error);
        return value;
    }
    // False when no slot could be had.
    bool Set(void* value) {
        return index_ != TLS_OUT_OF_INDEXES && ::TlsSetValue(index_, value) != FALSE;
    }

private:
    DWORD index_;
};
