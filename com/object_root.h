// Root of a COM object that may be called from several threads at once: an interlocked
// reference count, the construction and release hooks, and an object-level lock. The creators
// in com/com_object.h supply IUnknown on top of it.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <climits>

#include "base/critical_section.h"

class ComObjectRootMT {
public:
    ULONG InternalAddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refCount_)); }
    ULONG InternalRelease() { return static_cast<ULONG>(::InterlockedDecrement(&refCount_)); }
    // A reference taken only while the object still has one: false once its last reference has
    // gone (it is being destroyed), so that a thread of its own cannot bring it back.
    bool InternalTryAddRef() {
        for (LONG count = refCount_; count > 0;) {
            const LONG seen = ::InterlockedCompareExchange(&refCount_, count + 1, count);
            if (seen == count) return true;
            count = seen;
        }
        return false;
    }

    // Hooks for the derived class; run by the creators.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    // Set while the object is being torn down, so that a reference taken and dropped inside
    // FinalRelease cannot destroy the object a second time.
    void MarkDestroying() { refCount_ = -(LONG_MAX / 2); }

    // The controlling unknown of the aggregate that holds the object; null when it is not
    // aggregated. Set by the aggregating creator before FinalConstruct.
    void SetOuterUnknown(IUnknown* outer) { outer_ = outer; }
    IUnknown* OuterUnknown() const { return outer_; }

protected:
    ComObjectRootMT() = default;
    ~ComObjectRootMT() = default;

    CriticalSection objectLock_;  // the framework's object-level lock

private:
    volatile LONG refCount_ = 0;
    IUnknown* outer_ = nullptr;
};
