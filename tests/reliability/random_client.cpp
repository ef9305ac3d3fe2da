#include "tests/reliability/random_client.h"

#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/unique_bstr.h"
#include "extensions/kova_extensions.h"
#include "interface/kova_client.h"

namespace {

// Codes that the mapping of a failed exchange can give.
const HRESULT kMapped[] = {kova::E_ALREADY_INITIALIZED, kova::E_CONNECTED,           kova::E_NOT_CONNECTED,      kova::E_ADAPTER_NOT_FOUND,
                           kova::E_SCAN_IN_PROGRESS,    kova::E_NOT_INITIALIZED,     kova::E_UNABLE_TO_START_SCAN, kova::E_NO_DEFAULT_ADAPTER,
                           kova::E_KOVA_APPLICATION_ERROR, kova::E_INTERNAL_ERROR};

const wchar_t* const kCapabilityKeys[] = {L"KovaSupported", L"KovaVersion", L"kovaSUPPORTED"};
const wchar_t* const kStatusKeys[] = {L"AgentLoaded", L"KovaConnectionInUse", L"ConnectedAdapterID", L"DefaultAdapterID"};
const wchar_t* const kInfoKeys[] = {L"Name", L"Version", L"State", L"Media", L"Signal"};
const wchar_t* const kFilters[] = {L"AllOnTheNetwork", L"Connected"};
const wchar_t* const kTypes[] = {L"All", L"Video", L"Audio"};
const wchar_t* const kAdapterIds[] = {L"KOVA-7F3A-000001", L"KOVA-7F3A-000002", L"KOVA-7F3A-000003",
                                      L"KOVA-UNKNOWN-0001"};

// Actions of the stand-in after which a response came at once, so the query that waits for it
// must end at once too.
const char* const kAnsweredAtOnce[] = {"correct",          "wrong_type",  "garbage",      "odd_bytes", "two_responses",
                                       "foreign_response", "error_token", "notify_flood", "close_pipe", "exit", "oversized"};

// GetAdapterList of a media type: the list, then one query per listed adapter.
const size_t kMostRequestsOfACall = 8;

const DWORD kBusyFlags = ST_INITIALIZING | ST_SCANNING | ST_CONNECTING | ST_DISCONNECTING | ST_SHUTTING_DOWN;

std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; text && *text; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

std::string CodeText(HRESULT code) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(code));
    return Narrow(kova::ReturnCodeName(code)) + " (" + hex + ")";
}

// A copy of `text`, or a null string for none.
UniqueBstr BstrOrNull(const std::wstring* text) { return text ? UniqueBstr::FromText(*text) : UniqueBstr(); }

template <size_t N>
bool Contains(const HRESULT (&set)[N], HRESULT code) {
    return std::find(std::begin(set), std::end(set), code) != std::end(set);
}

}  // namespace

RequestLedger& RequestLedger::operator+=(const RequestLedger& other) {
    inits += other.inits;
    connects += other.connects;
    disconnects += other.disconnects;
    shutdowns += other.shutdowns;
    scansAtLeast += other.scansAtLeast;
    scansAtMost += other.scansAtMost;
    return *this;
}

RandomClient::RandomClient(CKovaExtensions* object, HWND window, ChaosApplication* application, RunReport* report,
                           uint64_t seed, const ClientLimits& limits)
    : object_(object),
      extensions_(object),
      window_(window),
      application_(application),
      report_(report),
      limits_(limits),
      random_(seed),
      sentinel_(::SysAllocString(L"untouched")) {
    application_->ReadChaosLog(&logOffset_);
}

RandomClient::~RandomClient() { ::SysFreeString(sentinel_); }

std::wstring RandomClient::PickAdapterId() {
    const uint64_t pick = random_() % 10;
    if (pick < std::size(kAdapterIds)) return kAdapterIds[pick];
    if (pick == 4) return L"short";
    if (pick == 5) return std::wstring(600, L'K');
    return kAdapterIds[pick % 3];
}

const wchar_t* RandomClient::PickWord(const wchar_t* const* good, size_t goodCount) {
    // Now and then a word that no method accepts, or none at all.
    const uint64_t pick = random_() % (goodCount + 2);
    if (pick < goodCount) return good[pick];
    return pick == goodCount ? L"NoSuchWord" : nullptr;
}

void RandomClient::Check(const std::string& name, HRESULT result, const HRESULT* allowed, size_t count) {
    if (std::find(allowed, allowed + count, result) == allowed + count) {
        report_->Fail(name + " returned " + CodeText(result) + ", which is not one of its codes");
    }
}

void RandomClient::CheckOutValue(const std::string& name, HRESULT result, BSTR value) {
    if (FAILED(result)) {
        if (value != sentinel_) report_->Fail(name + " failed with " + CodeText(result) + " but changed its out value");
        return;
    }
    if (value == sentinel_) report_->Fail(name + " succeeded but left its out value as it was");
    else ::SysFreeString(value);
}

void RandomClient::CallOnce() {
    static const int kWeights[] = {1, 1, 2, 1, 3, 3, 2, 1, 3, 1, 3, 3};
    int pick = static_cast<int>(random_() % 24);
    int method = 0;
    while (pick >= kWeights[method]) pick -= kWeights[method++];

    const DWORD stateBefore = extensions_->State();
    // Without a session most calls are refused at once: start one more often then.
    if (stateBefore == 0 && random_() % 2 == 0) method = 2;
    std::string name;
    HRESULT result = S_OK;
    // A query of one request, which ends at once when the application answers at once.
    const char* singleRequest = nullptr;
    const uint64_t start = NowTicks();
    if (limits_.singleClient) application_->ReadChaosLog(&logOffset_);

    switch (method) {
    case 0: {
        name = "GetAPIVersion";
        BSTR out = sentinel_;
        const bool nullOut = random_() % 8 == 0;
        result = object_->GetAPIVersion(nullOut ? nullptr : &out);
        const HRESULT allowed[] = {kova::S_SUCCESS, kova::E_INTERNAL_ERROR, kova::E_INVALID_PARAMETER};
        Check(name, result, allowed, std::size(allowed));
        if (nullOut && result != kova::E_INVALID_PARAMETER) report_->Fail(name + "(null) returned " + CodeText(result));
        if (!nullOut) CheckOutValue(name, result, out);
        break;
    }
    case 1: {
        const wchar_t* key = PickWord(kCapabilityKeys, std::size(kCapabilityKeys));
        name = "GetHostCapability(" + Narrow(key) + ")";
        std::wstring keyText = key ? key : L"";
        UniqueBstr bsKey = BstrOrNull(key ? &keyText : nullptr);
        BSTR out = sentinel_;
        result = object_->GetHostCapability(bsKey.Get(), &out);
        const HRESULT allowed[] = {kova::S_SUCCESS, kova::E_INVALID_PARAMETER, kova::E_KEY_NOT_SUPPORTED, kova::E_INTERNAL_ERROR};
        Check(name, result, allowed, std::size(allowed));
        CheckOutValue(name, result, out);
        break;
    }
    case 2: {
        const bool badWindow = random_() % 10 == 0;
        name = badWindow ? "Initialize(not a window)" : "Initialize";
        const bool fresh = !badWindow && stateBefore == 0;
        if (fresh && prepare_) prepare_();
        // A handle value that names no window.
        const ULONG window = badWindow ? 0x7FFFFFF0u
                                       : static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window_));
        result = object_->Initialize(window);
        if (fresh && prepared_) prepared_(result);
        const HRESULT allowed[] = {kova::S_SUCCESS, kova::S_ALREADY_INITIALIZED, kova::E_INITIALIZING, kova::E_INTERNAL_ERROR,
                                   kova::E_INVALID_PARAMETER};
        Check(name, result, allowed, std::size(allowed));
        if (badWindow && result != kova::E_INVALID_PARAMETER) report_->Fail(name + " returned " + CodeText(result));
        if (result == kova::S_SUCCESS) ++ledger_.inits;
        break;
    }
    case 3: {
        name = "Shutdown";
        result = object_->Shutdown();
        if (result != kova::S_SUCCESS && !Contains(kMapped, result)) {
            report_->Fail(name + " returned " + CodeText(result) + ", which is not one of its codes");
        }
        ++ledger_.shutdowns;
        break;
    }
    case 4: {
        name = "StartScanForAdapters";
        result = object_->StartScanForAdapters();
        const HRESULT allowed[] = {kova::S_SUCCESS, kova::E_NOT_INITIALIZED, kova::E_NO_SCAN_WHILE_CONNECTED, kova::E_INTERNAL_ERROR};
        Check(name, result, allowed, std::size(allowed));
        if (result == kova::S_SUCCESS) {
            ++ledger_.scansAtMost;
            if (limits_.singleClient && !(stateBefore & ST_SCANNING)) ++ledger_.scansAtLeast;
        }
        break;
    }
    case 5: {
        const bool empty = random_() % 3 == 0;
        std::wstring id = empty ? L"" : PickAdapterId();
        const bool badResolution = random_() % 12 == 0;
        const SM mode = static_cast<SM>(random_() % 6);
        name = "StartConnectionToAdapter(" + Narrow(id.substr(0, 20).c_str()) + ")";
        UniqueBstr bsId = BstrOrNull(random_() % 6 == 0 ? nullptr : &id);
        result = object_->StartConnectionToAdapter(bsId.Get(), badResolution ? 1024 : 0, 0, mode);
        const HRESULT allowed[] = {kova::S_SUCCESS, kova::E_INVALID_PARAMETER, kova::E_NOT_INITIALIZED, kova::E_CONNECTED,
                                   kova::E_ADAPTER_NOT_FOUND, kova::E_ADAPTER_TYPE, kova::E_INTERNAL_ERROR};
        if (!Contains(kMapped, result)) Check(name, result, allowed, std::size(allowed));
        if (badResolution && result != kova::E_INVALID_PARAMETER) report_->Fail(name + " with a resolution returned " + CodeText(result));
        if (result == kova::S_SUCCESS) ++ledger_.connects;
        break;
    }
    case 6: {
        std::wstring id = PickAdapterId();
        name = "DisconnectAdapter";
        UniqueBstr bsId = BstrOrNull(random_() % 4 == 0 ? nullptr : &id);
        result = object_->DisconnectAdapter(bsId.Get());
        const HRESULT allowed[] = {kova::S_SUCCESS, kova::E_NOT_INITIALIZED, kova::E_NOT_CONNECTED, kova::E_ADAPTER_NOT_FOUND, kova::E_INTERNAL_ERROR};
        Check(name, result, allowed, std::size(allowed));
        if (result == kova::S_SUCCESS) ++ledger_.disconnects;
        break;
    }
    case 7: {
        const int mode = static_cast<int>(random_() % 8) - 1;  // -1 to 6: both ends out of range
        name = "SetScreenMode(" + std::to_string(mode) + ")";
        result = object_->SetScreenMode(static_cast<SM>(mode));
        const HRESULT allowed[] = {kova::S_SUCCESS, kova::E_INVALID_PARAMETER, kova::E_INTERNAL_ERROR, kova::E_INVALID_DISPLAY_TOPOLOGY};
        Check(name, result, allowed, std::size(allowed));
        if ((mode < 0 || mode > 4) && result != kova::E_INVALID_PARAMETER) report_->Fail(name + " returned " + CodeText(result));
        break;
    }
    case 8: {
        const wchar_t* key = PickWord(kStatusKeys, std::size(kStatusKeys));
        name = "GetHostStatus(" + Narrow(key) + ")";
        std::wstring keyText = key ? key : L"";
        UniqueBstr bsKey = BstrOrNull(key ? &keyText : nullptr);
        const bool nullOut = random_() % 10 == 0;
        BSTR out = sentinel_;
        result = object_->GetHostStatus(bsKey.Get(), nullOut ? nullptr : &out);
        const HRESULT allowed[] = {kova::S_SUCCESS, kova::E_INVALID_PARAMETER, kova::E_NOT_INITIALIZED, kova::E_KEY_NOT_SUPPORTED,
                                   kova::E_INTERNAL_ERROR};
        if (!Contains(kMapped, result)) Check(name, result, allowed, std::size(allowed));
        if (nullOut && result != kova::E_INVALID_PARAMETER) report_->Fail(name + "(null out) returned " + CodeText(result));
        if (!nullOut) CheckOutValue(name, result, out);
        if (!nullOut && key && std::wstring(key) != L"AgentLoaded") singleRequest = "STATUS";
        break;
    }
    case 9: {
        name = "SupplyAuthenticationInput";
        std::wstring key = L"anything";
        UniqueBstr bsKey = BstrOrNull(&key);
        result = object_->SupplyAuthenticationInput(bsKey.Get());
        if (result != kova::E_NOT_IMPL) report_->Fail(name + " returned " + CodeText(result));
        break;
    }
    case 10: {
        std::wstring id = PickAdapterId();
        const wchar_t* key = PickWord(kInfoKeys, std::size(kInfoKeys));
        name = "GetAdapterInformation(" + Narrow(key) + ")";
        std::wstring keyText = key ? key : L"";
        UniqueBstr bsId = BstrOrNull(&id);
        UniqueBstr bsKey = BstrOrNull(key ? &keyText : nullptr);
        BSTR out = sentinel_;
        result = object_->GetAdapterInformation(bsId.Get(), bsKey.Get(), &out);
        const HRESULT allowed[] = {kova::S_SUCCESS, kova::E_INVALID_PARAMETER, kova::E_NOT_INITIALIZED, kova::E_INTERNAL_ERROR};
        if (!Contains(kMapped, result)) Check(name, result, allowed, std::size(allowed));
        CheckOutValue(name, result, out);
        if (key && std::wstring(key) != L"NoSuchWord") singleRequest = "GETADAPTERINFO";
        break;
    }
    default: {
        const wchar_t* filter = PickWord(kFilters, std::size(kFilters));
        const wchar_t* type = PickWord(kTypes, std::size(kTypes));
        name = "GetAdapterList(" + Narrow(filter) + "," + Narrow(type) + ")";
        std::wstring filterText = filter ? filter : L"";
        std::wstring typeText = type ? type : L"";
        UniqueBstr bsFilter = BstrOrNull(filter ? &filterText : nullptr);
        UniqueBstr bsType = BstrOrNull(type ? &typeText : nullptr);
        BSTR out = sentinel_;
        result = object_->GetAdapterList(bsFilter.Get(), bsType.Get(), &out);
        const HRESULT allowed[] = {kova::S_SUCCESS, kova::E_INVALID_PARAMETER, kova::E_NOT_INITIALIZED, kova::E_INTERNAL_ERROR};
        if (!Contains(kMapped, result)) Check(name, result, allowed, std::size(allowed));
        CheckOutValue(name, result, out);
        if (filter && std::wstring(filter) == L"Connected") singleRequest = "STATUS";
        if (filter && std::wstring(filter) == L"AllOnTheNetwork" && type && std::wstring(type) == L"All") {
            singleRequest = "GETADAPTERLIST";
        }
        break;
    }
    }
    ++calls_;
    report_->AddCalls(1);

    // Back within its time-out: every request the call may have sent, and the exchanges of other
    // clients that may have held the channel before it, each up to the longest response wait.
    const uint64_t took = NowTicks() - start;
    // Many clients share one log, and reading it after every call would load Wine's server for
    // every other test: they take the most requests one call sends instead.
    const std::vector<std::string> requests =
        limits_.singleClient ? application_->ReadChaosLog(&logOffset_) : std::vector<std::string>(kMostRequestsOfACall);
    const uint64_t bound =
        (std::max<uint64_t>(1, requests.size()) + limits_.concurrency + 2) * limits_.responseMs + limits_.slackMs;
    if (took > bound) {
        report_->Fail(name + " took " + std::to_string(took) + " ms, more than its " + std::to_string(bound) + " ms");
    }

    // A command whose answer came at once ends at once.
    const DWORD stateAfter = extensions_->State();
    if (limits_.singleClient && singleRequest && IsReadyState(stateBefore) && !(stateBefore & kBusyFlags) &&
        !(stateAfter & kBusyFlags) && requests.size() == 1) {
        const ChaosLine line = ParseChaosLine(requests[0]);
        const bool atOnce = std::find(std::begin(kAnsweredAtOnce), std::end(kAnsweredAtOnce), line.action) !=
                            std::end(kAnsweredAtOnce);
        // Counted from when the stand-in read the request: answers it still had to send for
        // earlier requests (a flood) are not this command's time.
        const uint64_t since = start + took - std::max(start, std::min(line.readAt, start + took));
        if (line.word == singleRequest && atOnce && since > limits_.atOnceMs) {
            report_->Fail(name + " took " + std::to_string(since) + " ms (" + std::to_string(took) +
                          " ms in all) after the application read it and answered at once (" + line.action + ")");
        }
    }
}

void CheckOutcomes(const MessageWindow& window, const RequestLedger& ledger, RunReport* report,
                   const std::string& where) {
    uint64_t initOutcomes = 0, scanOutcomes = 0, connectOutcomes = 0, disconnectFailures = 0, userDisconnects = 0,
             disconnects = 0;
    for (const PostedMessage& posted : window.Messages()) {
        const long reason = static_cast<long>(posted.wParam);
        const bool neverPosted = reason == RC_UNKNOWN || reason == RC_CONNECTION_CANCELLED ||
                                 reason == RC_KOVA_FAILED_TO_CONNECT || reason == RC_KOVA_FAILED_TO_DISCONNECT ||
                                 reason < RC_SUCCESS || reason > RC_INTERNAL_ERROR;
        bool fits = !neverPosted;
        switch (posted.message) {
        case WM_KOVA_INITIALIZED:
        case WM_KOVA_CONNECTED:
        case WM_KOVA_ADAPTER_DISCOVERED:
            fits = reason == RC_SUCCESS;
            break;
        case WM_KOVA_INITIALIZATION_FAILED:
        case WM_KOVA_CONNECTION_FAILED:
        case WM_KOVA_DISCONNECT_FAILED:
            fits = fits && reason != RC_SUCCESS;
            break;
        case WM_KOVA_DISCONNECTED:
            fits = reason == RC_USER_DISCONNECTED || reason == RC_CONNECTION_DROPPED;
            break;
        case WM_KOVA_SCAN_COMPLETE:
            break;
        default:
            fits = false;  // WM_KOVA_NEEDS_AUTH_INPUT is never posted
        }
        if (!fits) {
            report->Fail(where + ": " + Narrow(kova::MessageName(posted.message)) + " carried the reason " + std::to_string(reason));
        }
        switch (posted.message) {
        case WM_KOVA_INITIALIZED:
        case WM_KOVA_INITIALIZATION_FAILED:
            ++initOutcomes;
            break;
        case WM_KOVA_SCAN_COMPLETE:
            ++scanOutcomes;
            break;
        case WM_KOVA_CONNECTED:
        case WM_KOVA_CONNECTION_FAILED:
            ++connectOutcomes;
            break;
        case WM_KOVA_DISCONNECT_FAILED:
            ++disconnectFailures;
            break;
        case WM_KOVA_DISCONNECTED:
            ++disconnects;
            if (reason == RC_USER_DISCONNECTED) ++userDisconnects;
            break;
        }
    }
    auto expect = [&](bool holds, const std::string& what) {
        if (!holds) report->Fail(where + ": " + what);
    };
    expect(initOutcomes == ledger.inits, std::to_string(ledger.inits) + " accepted Initialize calls ended in " +
                                             std::to_string(initOutcomes) + " outcome messages");
    expect(connectOutcomes == ledger.connects, std::to_string(ledger.connects) + " accepted connections ended in " +
                                                   std::to_string(connectOutcomes) + " outcome messages");
    expect(scanOutcomes >= ledger.scansAtLeast && scanOutcomes <= ledger.scansAtMost,
           std::to_string(scanOutcomes) + " scan outcomes for between " + std::to_string(ledger.scansAtLeast) +
               " and " + std::to_string(ledger.scansAtMost) + " accepted scans");
    // A disconnection asked for ends in one message; a drop may be reported in its place, and
    // Shutdown may disconnect too.
    expect(disconnectFailures + disconnects >= ledger.disconnects,
           std::to_string(ledger.disconnects) + " accepted disconnections ended in " +
               std::to_string(disconnectFailures + disconnects) + " disconnection messages");
    expect(disconnectFailures + userDisconnects <= ledger.disconnects + ledger.shutdowns,
           std::to_string(disconnectFailures + userDisconnects) + " outcomes of asked-for disconnections for " +
               std::to_string(ledger.disconnects) + " disconnections and " + std::to_string(ledger.shutdowns) +
               " Shutdown calls");
}
