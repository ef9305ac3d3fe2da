#include "cli/commands.h"

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <vector>

#include "QuimbelKovaLib.h"
#include "base/ascii_case.h"
#include "base/unique_bstr.h"
#include "base/utf8.h"
#include "cli/visible_text.h"
#include "kova_client.h"

namespace {

const wchar_t* const kHostStatusKeys[] = {L"AgentLoaded", L"KovaConnectionInUse", L"ConnectedAdapterID", L"DefaultAdapterID"};
const wchar_t* const kAdapterItems[] = {L"Name", L"Version", L"State", L"Media", L"Signal"};

// Calls a method that answers with an out string.
HRESULT Ask(const std::function<HRESULT(BSTR*)>& call, std::wstring& value) {
    UniqueBstr answer;
    HRESULT hr = call(answer.Receive());
    value = hr == S_OK ? answer.Text() : std::wstring();
    return hr;
}

HRESULT HostStatus(ComponentClient& client, const wchar_t* key, std::wstring& value) {
    UniqueBstr bsKey(key);
    return Ask([&](BSTR* out) { return client->GetHostStatus(bsKey.Get(), out); }, value);
}

HRESULT AdapterItem(ComponentClient& client, const std::wstring& adapterId, const wchar_t* item, std::wstring& value) {
    UniqueBstr bsAdapterId = UniqueBstr::FromText(adapterId);
    UniqueBstr bsKey(item);
    return Ask([&](BSTR* out) { return client->GetAdapterInformation(bsAdapterId.Get(), bsKey.Get(), out); }, value);
}

HRESULT AdapterList(ComponentClient& client, const wchar_t* filter, const wchar_t* type, std::wstring& list) {
    UniqueBstr bsFilter(filter);
    UniqueBstr bsType(type);
    return Ask([&](BSTR* out) { return client->GetAdapterList(bsFilter.Get(), bsType.Get(), out); }, list);
}

std::vector<std::wstring> SplitList(const std::wstring& list) {
    std::vector<std::wstring> ids;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(L',', start);
        if (end == std::wstring::npos) end = list.size();
        if (end > start) ids.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

std::string Utf8(const wchar_t* text) { return Utf8FromWide(text); }

std::wstring WithoutHyphens(std::wstring id) {
    id.erase(std::remove(id.begin(), id.end(), L'-'), id.end());
    return id;
}

// A failure to find an adapter by the id given: when the application knows an id that is the
// same but for its hyphens (DefaultAdapterID leaves them out) or its letter case, the hint
// names it.
void SuggestKnownId(ComponentClient& client, Outcome& failed, const std::wstring& given) {
    std::wstring list;
    if (failed.result.code != kova::E_ADAPTER_NOT_FOUND || given.empty() ||
        AdapterList(client, L"AllOnTheNetwork", L"All", list) != S_OK) {
        return;
    }
    const std::wstring bareGiven = UpperAsciiLetters(WithoutHyphens(given));
    for (const std::wstring& id : SplitList(list)) {
        const std::wstring withoutHyphens = WithoutHyphens(id);
        if (id == given || UpperAsciiLetters(withoutHyphens) != bareGiven) continue;
        failed.result.hint = L"did you mean " + id + L"? " +
                             (withoutHyphens == given ? L"(DefaultAdapterID gives the default adapter's id without its hyphens)"
                                                      : L"(ids are compared as written, letter case included)");
        failed.result.fields["did_you_mean"] = Utf8FromWide(id);
        return;
    }
}

std::wstring Seconds(double seconds) {
    wchar_t text[32];
    swprintf(text, 32, L"%g", seconds);
    return text;
}

// A result of a command that is one step of it ("StartConnectionToAdapter"), printed as it
// happens.
void PrintAsStep(Output& out, Result result, const std::string& step) {
    result.step = step;
    out.Print(result);
}

// Until `seconds` have passed, an interrupt, or an event for which `ends` returns true.
WaitEnd Stay(ComponentClient& client, const std::optional<double>& seconds, const std::function<bool(const KovaEvent&)>& ends) {
    return client.PumpIdle(
        [&](const KovaEvent& event) {
            client.Observe(event);
            client.Out().Event(event);
            return ends(event);
        },
        StayFor(seconds));
}

Outcome StayConnected(ComponentClient& client, const CommandOptions& options, const std::string& command) {
    Output& out = client.Out();
    Outcome connected = StepConnect(client, options, command);
    if (!connected.Succeeded()) return connected;
    PrintAsStep(out, connected.result, "StartConnectionToAdapter");

    // Stay connected: until --for has passed, an interrupt, or the connection drops.
    if (!options.forSeconds) {
        out.Note(L"Press Ctrl+C to disconnect and shut down.");
    } else if (*options.forSeconds > 0) {
        out.Note(L"Staying connected for " + Seconds(*options.forSeconds) + L" s.");
    }
    long dropReason = RC_SUCCESS;
    WaitEnd end = Stay(client, options.forSeconds, [&](const KovaEvent& event) {
        if (event.message != WM_KOVA_DISCONNECTED) return false;
        dropReason = event.reason;
        return true;
    });
    if (end == WaitEnd::kInterrupted) return client.Unfinished(command, end, L"the end of the connection");

    Result result{command};
    result.fields["adapter"] = connected.result.fields["adapter"];
    result.fields["mode"] = options.mode;
    if (end == WaitEnd::kDone || end == WaitEnd::kApplicationEnded) {
        result.reason = dropReason;
        if (client.ApplicationEnded()) {
            result.error = L"The Kova application ended while connected.";
            result.fields["application_ended"] = true;
        } else {
            result.error = L"The connection ended before kova ended it.";
        }
        return Failed(kExitFailure, std::move(result));
    }
    Outcome disconnected = StepDisconnect(client, "", command);
    if (!disconnected.Succeeded()) return disconnected;
    PrintAsStep(out, disconnected.result, "DisconnectAdapter");
    result.reason = disconnected.result.reason;
    return Succeeded(std::move(result));
}

}  // namespace

Outcome Concluded(Outcome outcome, const Outcome& shutdown) {
    if (!outcome.Succeeded() || shutdown.Succeeded()) return outcome;
    Result& result = outcome.result;
    result.ok = false;
    result.code = shutdown.result.code;
    result.failedStep = "Shutdown";
    result.error = shutdown.result.error;
    result.errorFromComponent = shutdown.result.errorFromComponent;
    result.shownInWords = shutdown.result.shownInWords;
    outcome.status = shutdown.status;
    return outcome;
}

Outcome RunSessionStep(ComponentClient& client, const std::string& command, const std::function<Outcome()>& step) {
    Outcome outcome = client.Initialize(command);
    if (outcome.Succeeded()) outcome = step();
    return Concluded(std::move(outcome), client.Shutdown());
}

Outcome StepStatus(ComponentClient& client, const std::string& command) {
    Result result{command};
    Json status = Json::object();
    std::wstring words;
    for (const wchar_t* key : kHostStatusKeys) {
        std::wstring value;
        HRESULT hr = HostStatus(client, key, value);
        if (hr != S_OK) {
            Outcome failed = client.CallFailed(command, "GetHostStatus", hr);
            failed.result.fields["key"] = Utf8(key);
            return failed;
        }
        status[Utf8(key)] = Utf8FromWide(value);
        words += (words.empty() ? L"" : L"\n") + std::wstring(key) + L": " + VisibleText(value);
    }
    result.fields["status"] = status;
    result.text = words;
    return Succeeded(std::move(result));
}

Outcome StepScan(ComponentClient& client, const CommandOptions& options, const std::string& command) {
    Output& out = client.Out();
    HRESULT hr = client->StartScanForAdapters();
    if (hr != S_OK) return client.CallFailed(command, "StartScanForAdapters", hr);
    long reason = RC_SUCCESS;
    long count = 0;
    WaitEnd end = client.Await(
        [&](const KovaEvent& event) {
            if (event.message == WM_KOVA_ADAPTER_DISCOVERED) {
                // The id first, then what the application knows of it.
                Json details = Json::object();
                std::wstring words = event.adapter;
                for (const wchar_t* item : {L"Name", L"Media", L"Signal"}) {
                    std::wstring value;
                    HRESULT itemResult = AdapterItem(client, event.adapter, item, value);
                    std::string key = Utf8FromWide(item);
                    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    if (itemResult == S_OK) {
                        details[key] = Utf8FromWide(value);
                        words += L"  " + value;
                    } else {
                        details[key] = nullptr;
                        words += L"  (" + std::wstring(kova::ReturnCodeName(itemResult)) + L")";
                    }
                }
                if (out.Mode().json) {
                    out.Event(event, details);
                } else {
                    out.Data(words);
                }
                return false;
            }
            if (event.message == WM_KOVA_SCAN_COMPLETE) {
                if (out.Mode().json) out.Event(event);
                reason = event.reason;
                count = event.count;
                return true;
            }
            out.Event(event);
            return false;
        },
        L"Scanning", options.scanTimeout.value_or(-1));
    if (end != WaitEnd::kDone) return client.Unfinished(command, end, L"the scan to end");
    Result result{command, "", S_OK, reason == RC_SUCCESS, reason};
    result.fields["count"] = count;
    if (!result.ok) return Failed(StatusForReason(reason), std::move(result));
    result.text = std::to_wstring(count) + L" adapter(s) found";
    return Succeeded(std::move(result));
}

Outcome StepList(ComponentClient& client, const CommandOptions& options, const std::string& command) {
    const wchar_t* filter = options.connectedOnly ? L"Connected" : L"AllOnTheNetwork";
    const wchar_t* type = options.type == "video" ? L"Video" : options.type == "audio" ? L"Audio" : L"All";
    // The whole list tells whether the application's answer may have been cut; a type's list is
    // taken from it.
    std::wstring all, list;
    HRESULT hr = AdapterList(client, filter, options.connectedOnly ? type : L"All", all);
    if (hr == S_OK && !options.connectedOnly && std::wcscmp(type, L"All") != 0) hr = AdapterList(client, filter, type, list);
    else list = all;
    if (hr != S_OK) return client.CallFailed(command, "GetAdapterList", hr);

    Result result{command};
    result.dataInWords = true;
    Json adapters = Json::array();
    for (const std::wstring& id : SplitList(list)) {
        adapters.push_back(Utf8FromWide(id));
        client.Out().Data(id);
    }
    result.fields["filter"] = Utf8(filter);
    result.fields["adapter_type"] = Utf8(type);
    result.fields["adapters"] = adapters;
    if (!options.connectedOnly) {
        const bool mayBeCut = kova::AdapterListMayBeCut(all.c_str());
        result.fields["may_be_cut"] = mayBeCut;
        if (mayBeCut) {
            result.warning = L"The list may be incomplete: the Kova application's answer holds at most " +
                             std::to_wstring(kova::kMaxAdapterListLength) + L" characters of ids, and its " +
                             std::to_wstring(SplitList(all).size()) + L" ids take " + std::to_wstring(all.size()) +
                             L", too many for one more of " +
                             std::to_wstring(kova::ShortestAdapterIdLength(all.c_str())) +
                             L". kova scan reports every adapter.";
        }
    }
    return Succeeded(std::move(result));
}

Outcome StepInfo(ComponentClient& client, const CommandOptions& options, const std::string& command) {
    std::wstring adapterId = WideFromUtf8(options.adapterId);
    Result result{command};
    Json info = Json::object();
    std::wstring words;
    for (const wchar_t* item : kAdapterItems) {
        std::wstring value;
        HRESULT hr = AdapterItem(client, adapterId, item, value);
        if (hr != S_OK) {
            Outcome failed = client.CallFailed(command, "GetAdapterInformation", hr);
            failed.result.fields["adapter"] = options.adapterId;
            failed.result.fields["item"] = Utf8(item);
            SuggestKnownId(client, failed, adapterId);
            return failed;
        }
        info[Utf8(item)] = Utf8FromWide(value);
        words += (words.empty() ? L"" : L"\n") + std::wstring(item) + L": " + VisibleText(value);
    }
    result.fields["adapter"] = options.adapterId;
    result.fields["info"] = info;
    result.text = words;
    return Succeeded(std::move(result));
}

Outcome StepConnect(ComponentClient& client, const CommandOptions& options, const std::string& command) {
    Output& out = client.Out();
    std::wstring adapterId = WideFromUtf8(options.adapterId);
    UniqueBstr bsAdapterId = UniqueBstr::FromText(adapterId);
    HRESULT hr = client->StartConnectionToAdapter(bsAdapterId.Get(), options.source, options.target, static_cast<SM>(options.mode));
    if (hr != S_OK) {
        Outcome failed = client.CallFailed(command, "StartConnectionToAdapter", hr);
        failed.result.fields["adapter"] = options.adapterId;
        SuggestKnownId(client, failed, adapterId);
        return failed;
    }
    long reason = RC_SUCCESS;
    WaitEnd end = client.Await(
        [&](const KovaEvent& event) {
            out.Event(event);
            if (event.message != WM_KOVA_CONNECTED && event.message != WM_KOVA_CONNECTION_FAILED) return false;
            reason = event.reason;
            return true;
        },
        L"Connecting");
    if (end != WaitEnd::kDone) return client.Unfinished(command, end, L"the connection");
    Result result{command, "", S_OK, reason == RC_SUCCESS, reason};
    if (result.ok) {
        // The default adapter's id as the application reports the connection.
        if (adapterId.empty()) HostStatus(client, L"ConnectedAdapterID", adapterId);
        client.NoteConnected(adapterId);
        result.text = L"Connected to " + adapterId;
    }
    result.fields["adapter"] = Utf8FromWide(adapterId);
    result.fields["mode"] = options.mode;
    if (!result.ok) return Failed(StatusForReason(reason), std::move(result));
    return Succeeded(std::move(result));
}

Outcome StepDisconnect(ComponentClient& client, const std::string& adapterId, const std::string& command) {
    Output& out = client.Out();
    std::wstring id = adapterId.empty() ? client.ConnectedAdapter() : WideFromUtf8(adapterId);
    UniqueBstr bsAdapterId = UniqueBstr::FromText(id);
    HRESULT hr = client->DisconnectAdapter(bsAdapterId.Get());
    if (hr != S_OK) {
        Outcome failed = client.CallFailed(command, "DisconnectAdapter", hr);
        SuggestKnownId(client, failed, id);
        return failed;
    }
    UINT outcome = 0;
    long reason = RC_SUCCESS;
    WaitEnd end = client.Await(
        [&](const KovaEvent& event) {
            out.Event(event);
            if (event.message != WM_KOVA_DISCONNECTED && event.message != WM_KOVA_DISCONNECT_FAILED) return false;
            outcome = event.message;
            reason = event.reason;
            return true;
        },
        L"Disconnecting");
    if (end != WaitEnd::kDone) return client.Unfinished(command, end, L"the disconnection");
    Result result{command, "", S_OK, outcome == WM_KOVA_DISCONNECTED, reason};
    result.fields["adapter"] = Utf8FromWide(id);
    if (!result.ok) return Failed(kExitFailure, std::move(result));
    result.text = L"Disconnected " + id;
    return Succeeded(std::move(result));
}

Outcome RunVersion(KovaObject& object) {
    UniqueBstr version;
    HRESULT hr = object->GetAPIVersion(version.Receive());
    if (hr != S_OK) return FailedCall(object, "version", "GetAPIVersion", hr);
    std::wstring fileVersion = FileVersionOf(object.ComponentPath());
    Result result{"version"};
    result.fields["api_version"] = Utf8FromWide(version.Text());
    result.fields["component_version"] = Utf8FromWide(fileVersion);
    result.fields["component_path"] = Utf8FromWide(object.ComponentPath());
    result.fields["cli_version"] = CliVersion();
    result.text = L"API version: " + version.Text() + L"\nComponent: " + fileVersion + L" " + object.ComponentPath() +
                  L"\nkova: " + WideFromUtf8(CliVersion());
    return Succeeded(std::move(result));
}

Outcome RunScreenMode(KovaObject& object, const CommandOptions& options, const std::string& command) {
    HRESULT hr = object->SetScreenMode(static_cast<SM>(options.mode));
    Outcome outcome = hr == S_OK ? Succeeded(Result{command}) : FailedCall(object, command, "SetScreenMode", hr);
    outcome.result.fields["mode"] = options.mode;
    if (hr == S_OK) outcome.result.text = WideFromUtf8(command) + L": " + CodeInWords(hr);
    return outcome;
}

Outcome RunConnect(ComponentClient& client, const CommandOptions& options) {
    const std::string command = "connect";
    Outcome outcome = client.Initialize(command);
    if (outcome.Succeeded()) outcome = StayConnected(client, options, command);
    return Concluded(std::move(outcome), client.Shutdown());
}

Outcome RunWatch(ComponentClient& client, const CommandOptions& options) {
    const std::string command = "watch";
    Outcome outcome = client.Initialize(command);
    if (!outcome.Succeeded()) return outcome;
    client.Out().Note(options.forSeconds ? L"Watching for " + Seconds(*options.forSeconds) + L" s."
                                         : L"Watching; press Ctrl+C to stop.");
    WaitEnd end = Stay(client, options.forSeconds, [&](const KovaEvent&) { return client.ApplicationEnded(); });
    outcome = end == WaitEnd::kInterrupted ? client.Unfinished(command, end, L"messages") : Succeeded(Result{command});
    outcome = Concluded(std::move(outcome), client.Shutdown());
    if (outcome.Succeeded() && client.ApplicationEnded()) {
        Result ended{command, "", S_OK, false};
        ended.error = L"The Kova application ended during the watch.";
        ended.fields["application_ended"] = true;
        return Failed(kExitFailure, std::move(ended));
    }
    return outcome;
}
