// The event that an object sets as its destruction ends (IKovaNotices::GetDestroyedEvent). As
// the object's first member it is destroyed last, after every other member: the channel and
// its reader thread among them.
#pragma once

#include <windows.h>

#include "base/unique_resource.h"

class DestroyedSignal {
public:
    DestroyedSignal() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~DestroyedSignal() {
        if (event_.IsValid()) ::SetEvent(event_.Get());
    }
    DestroyedSignal(const DestroyedSignal&) = delete;
    DestroyedSignal& operator=(const DestroyedSignal&) = delete;

    // A new handle of the event for the caller, or the reason why there is none.
    HRESULT Duplicate(HANDLE* copy) const {
        if (!event_.IsValid()) return E_OUTOFMEMORY;
        if (!::DuplicateHandle(::GetCurrentProcess(), event_.Get(), ::GetCurrentProcess(), copy, SYNCHRONIZE, FALSE,
                               0)) {
            *copy = nullptr;
            return HRESULT_FROM_WIN32(::GetLastError());
        }
        return S_OK;
    }

private:
    UniqueHandle event_;
};
