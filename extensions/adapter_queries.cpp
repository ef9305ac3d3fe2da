// GetAdapterInformation and GetAdapterList, with the media selection over the adapter list.
#include <string>

#include "automation/channel_bounds.h"
#include "extensions/allocation_guard.h"
#include "extensions/call_reporting.h"
#include "extensions/client_words.h"
#include "extensions/kova_extensions.h"
#include "extensions/result_mapping.h"

namespace {

// Information items, sent in this spelling whatever the client's letter case.
const wchar_t* const kInformationItems[] = {L"Name", L"Version", L"State", L"Media", L"Signal"};

const wchar_t kAudioVideoMedia[] = L"AT_AUDIO_VIDEO";
const wchar_t kAudioOnlyMedia[] = L"AT_AUDIO_ONLY";

// Adapter ids are at least this long; a shorter piece of the list ends the walk over it.
constexpr size_t kMinimumAdapterIdLength = 12;

HRESULT StoreValue(const std::wstring& value, BSTR* out) {
    UniqueBstr copy = UniqueBstr::FromText(value);
    if (!copy.IsValid()) return E_INTERNAL_ERROR;
    *out = copy.Release();
    return S_SUCCESS;
}

std::wstring WholeText(BSTR text) { return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring(); }

}  // namespace

HRESULT CKovaExtensions::QueryAdapterInformation(BSTR bsAdapterId, BSTR bsKey, BSTR* pbsValue) {
    return OrOnAllocationFailure<HRESULT>(E_INTERNAL_ERROR, [&]() -> HRESULT {
        if (!IsReady()) return E_NOT_INITIALIZED;
        if (!pbsValue) return FailWith(E_INVALID_PARAMETER, NullOutPointer(L"pbsValue"));
        const wchar_t* item = nullptr;
        for (const wchar_t* candidate : kInformationItems) {
            if (IsClientWord(bsKey, candidate)) {
                item = candidate;
                break;
            }
        }
        if (!item) {
            return FailWith(E_INVALID_PARAMETER,
                            L"bsKey " + QuotedText(bsKey) + L" is not an adapter item: use Name, Version, State, Media or Signal");
        }

        // The id goes as given, empty or unknown: the application judges it.
        std::wstring value;
        const CommandOutcome outcome = m_channel.SendGetAdapterInfo(WholeText(bsAdapterId), item, value);
        if (!outcome.Succeeded()) return FailWith(ReturnFromResult(outcome.result), outcome.cause);
        return StoreValue(value, pbsValue);
    });
}

HRESULT CKovaExtensions::QueryAdapterList(BSTR bsFilter, BSTR bsType, BSTR* pbsAdapterList) {
    return OrOnAllocationFailure<HRESULT>(E_INTERNAL_ERROR, [&]() -> HRESULT {
        if (!IsReady()) return E_NOT_INITIALIZED;
        if (!pbsAdapterList) return FailWith(E_INVALID_PARAMETER, NullOutPointer(L"pbsAdapterList"));

        if (IsClientWord(bsFilter, L"Connected")) {
            HostStatus status;
            const CommandOutcome outcome = m_channel.SendStatus(status);
            if (!outcome.Succeeded()) return FailWith(ReturnFromResult(outcome.result), outcome.cause);
            return StoreValue(status.ConnectedAdapterId, pbsAdapterList);
        }
        if (!IsClientWord(bsFilter, L"AllOnTheNetwork")) {
            return FailWith(E_INVALID_PARAMETER,
                            L"bsFilter " + QuotedText(bsFilter) + L" is not a filter: use AllOnTheNetwork or Connected");
        }

        // The type is judged only after the list exchange.
        std::wstring list;
        const CommandOutcome outcome = m_channel.SendGetAdapterList(list);
        if (!outcome.Succeeded()) return FailWith(ReturnFromResult(outcome.result), outcome.cause);
        if (IsClientWord(bsType, L"All")) return StoreValue(list, pbsAdapterList);

        const wchar_t* wanted = nullptr;
        if (IsClientWord(bsType, L"Video")) {
            wanted = kAudioVideoMedia;
        } else if (IsClientWord(bsType, L"Audio")) {
            wanted = kAudioOnlyMedia;
        } else {
            return FailWith(E_INVALID_PARAMETER,
                            L"bsType " + QuotedText(bsType) + L" is not an adapter type: use All, Video or Audio");
        }

        UniqueBstr mediaKey(::SysAllocString(L"Media"));
        if (!mediaKey.IsValid()) return E_INTERNAL_ERROR;
        std::wstring selected;
        std::wstring rest = list;
        std::wstring id;
        // However long the list, the walk asks about a bounded number of adapters.
        for (size_t asked = 0; asked < kMaxApplicationItems && TakeNextAdapterId(rest, id); ++asked) {
            UniqueBstr adapterId = UniqueBstr::FromText(id);
            if (!adapterId.IsValid()) return E_INTERNAL_ERROR;
            // With the query's readiness test each time: an id whose query fails is left out, and a
            // shutdown that starts meanwhile ends the selection early.
            UniqueBstr media;
            if (QueryAdapterInformation(adapterId.Get(), mediaKey.Get(), media.Receive()) != S_SUCCESS) continue;
            if (WholeText(media.Get()) != wanted) continue;
            if (!selected.empty()) selected += L',';
            selected += id;
        }
        return StoreValue(selected, pbsAdapterList);
    });
}

bool CKovaExtensions::TakeNextAdapterId(std::wstring& rest, std::wstring& id) {
    size_t comma = rest.find(L',');
    if (comma != std::wstring::npos && comma >= 1) {
        if (comma < kMinimumAdapterIdLength) return false;
        id = rest.substr(0, comma);
        rest.erase(0, comma + 1);
        return true;
    }
    // No comma, or one in front: the whole remainder is one id.
    if (rest.size() < kMinimumAdapterIdLength) return false;
    id = rest;
    rest.clear();
    return true;
}
