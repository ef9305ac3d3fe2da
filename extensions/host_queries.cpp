// GetHostCapability answers from the registry; GetHostStatus from the state word and the
// application's STATUS answer.
#include <algorithm>
#include <string>

#include "extensions/allocation_guard.h"
#include "extensions/call_reporting.h"
#include "extensions/client_words.h"
#include "extensions/kova_extensions.h"
#include "extensions/result_mapping.h"
#include "host/kova_discovery.h"

namespace {

HRESULT StoreValue(const std::wstring& value, BSTR* out) {
    UniqueBstr copy = UniqueBstr::FromText(value);
    if (!copy.IsValid()) return E_INTERNAL_ERROR;
    *out = copy.Release();
    return S_SUCCESS;
}

const wchar_t* YesNo(bool yes) { return yes ? L"Yes" : L"No"; }

}  // namespace

HRESULT CKovaExtensions::QueryHostCapability(BSTR bsKey, BSTR* pbsValue) {
    return OrOnAllocationFailure<HRESULT>(E_INTERNAL_ERROR, [&]() -> HRESULT {
        if (!pbsValue) return FailWith(E_INVALID_PARAMETER, NullOutPointer(L"pbsValue"));
        std::wstring value;
        if (IsClientWord(bsKey, L"KovaSupported")) {
            std::wstring commandLine;
            LookupResult found = GetKovaLaunchCommandLine(commandLine).result;
            if (found == LookupResult::OutOfMemory) return E_INTERNAL_ERROR;
            value = YesNo(found == LookupResult::Found);
        } else if (IsClientWord(bsKey, L"KovaVersion")) {
            LookupResult found = GetKovaVersionText(value).result;
            if (found == LookupResult::OutOfMemory) return E_INTERNAL_ERROR;
            if (found != LookupResult::Found) value.clear();
        } else {
            return FailWith(E_KEY_NOT_SUPPORTED,
                            L"bsKey " + QuotedText(bsKey) + L" is not a host capability: use KovaSupported or KovaVersion");
        }
        return StoreValue(value, pbsValue);
    });
}

HRESULT CKovaExtensions::QueryHostStatus(BSTR bsKey, BSTR* pbsValue) {
    return OrOnAllocationFailure<HRESULT>(E_INTERNAL_ERROR, [&]() -> HRESULT {
        if (!pbsValue) return FailWith(E_INVALID_PARAMETER, NullOutPointer(L"pbsValue"));
        // Answers in every state: an object that is initialising or shutting down is loaded.
        if (IsClientWord(bsKey, L"AgentLoaded")) return StoreValue(YesNo(State() != 0), pbsValue);
        if (!IsReady()) return E_NOT_INITIALIZED;

        // The key is judged only after a successful exchange.
        HostStatus status;
        const CommandOutcome outcome = m_channel.SendStatus(status);
        if (!outcome.Succeeded()) return FailWith(ReturnFromResult(outcome.result), outcome.cause);

        std::wstring value;
        if (IsClientWord(bsKey, L"KovaConnectionInUse")) {
            value = YesNo(status.StatusConnected);
        } else if (IsClientWord(bsKey, L"ConnectedAdapterID")) {
            value = status.ConnectedAdapterId;
        } else if (IsClientWord(bsKey, L"DefaultAdapterID")) {
            value = status.DefaultAdapterId;
            value.erase(std::remove(value.begin(), value.end(), L'-'), value.end());
        } else {
            return FailWith(E_KEY_NOT_SUPPORTED, L"bsKey " + QuotedText(bsKey) +
                                                     L" is not a host-status key: use AgentLoaded, KovaConnectionInUse, "
                                                     L"ConnectedAdapterID or DefaultAdapterID");
        }
        return StoreValue(value, pbsValue);
    });
}
