// The per-process state of the component framework: the lock count that DllCanUnloadNow
// reads (live objects plus outstanding LockServer calls) and the module's instance handle.
#pragma once

#include <windows.h>

class ComModule {
public:
    LONG Lock() { return ::InterlockedIncrement(&lockCount_); }
    LONG Unlock() { return ::InterlockedDecrement(&lockCount_); }
    LONG GetLockCount() const { return lockCount_; }

    HINSTANCE Instance() const { return instance_; }
    void SetInstance(HINSTANCE instance) { instance_ = instance; }

private:
    volatile LONG lockCount_ = 0;
    HINSTANCE instance_ = nullptr;
};

// The one module of this process (of this DLL, when built into one).
ComModule& TheComModule();
