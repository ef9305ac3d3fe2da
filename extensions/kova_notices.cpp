// IKovaNotices: the optional interface that tells a client of the application's end and of the
// object's destruction (interface/kova_client.h).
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
