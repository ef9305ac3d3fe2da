// IKovaNotices and IKovaFailureInfo: the optional interfaces that tell a client of the
// application's end, of the object's destruction and of why an initialisation failed
// (interface/kova_client.h).
#include <new>

#include "extensions/kova_extensions.h"
#include "extensions/object_state.h"

namespace {

bool IsNoticeMessage(UINT message) {
    if (message == 0) return true;  // none
    return message >= WM_USER && message <= 0xFFFF &&
           (message < WM_KOVA_INITIALIZED || message > WM_KOVA_DISCONNECT_FAILED);
}

}  // namespace

STDMETHODIMP CKovaExtensions::SetApplicationEndedMessage(UINT message) {
    if (!IsNoticeMessage(message)) return E_INVALIDARG;
    state_->SetApplicationEndedMessage(message);
    return S_OK;
}

STDMETHODIMP CKovaExtensions::GetDestroyedEvent(HANDLE* event) {
    if (!event) return E_POINTER;
    *event = nullptr;
    return destroyed_.Duplicate(event);
}

void CKovaExtensions::SetInitializationFailure(const std::wstring& description) noexcept {
    AutoLock lock(failureLock_);
    try {
        initializationFailure_ = description;
    } catch (const std::bad_alloc&) {
        initializationFailure_.clear();  // no description rather than a stale one
    }
}

STDMETHODIMP CKovaExtensions::GetInitializationFailure(BSTR* description) {
    if (!description) return E_POINTER;
    *description = nullptr;
    try {
        std::wstring text;
        {
            AutoLock lock(failureLock_);
            text = initializationFailure_;
        }
        if (text.empty()) return S_FALSE;
        *description = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *description ? S_OK : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
