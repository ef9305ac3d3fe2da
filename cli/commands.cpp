#include "cli/commands.h"

#include <functional>
#include <vector>

#include "QuimbelKovaLib.h"
#include "base/unique_bstr.h"
#include "base/utf8.h"
#include "host/kova_discovery.h"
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

// A failed call as a result line; gives the exit status that it stands for.
ExitStatus PrintFailure(Output& out, const std::string& command, const std::string& step, HRESULT hr) {
    Result result{command, step, hr, false};
    out.Print(result);
    return StatusForCode(hr);
}

// Prints every event; never decides a wait.
bool PrintEvent(Output& out, const KovaEvent& event) {
    out.Event(event);
    return false;
}

std::string Utf8(const wchar_t* text) { return Utf8FromWide(text); }

// The application as the component finds it (host/): the entry that Initialize would launch and
// the installed version, judged by the component's own rules.
struct ApplicationFinding {
    std::wstring commandLine;
    std::wstring program;
    KovaLookup launch;
    DWORD major = 0;
    DWORD minor = 0;
    KovaLookup version;

    bool Usable() const { return launch.Found() && version.Found(); }
};

ApplicationFinding FindApplication() {
    ApplicationFinding found;
    found.launch = GetKovaLaunchCommandLine(found.commandLine, &found.program);
    found.version = FindSupportedKovaVersion(found.major, found.minor);
    return found;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the application was looked for and what was found there; when it is not usable, why.
Result ApplicationStep(const std::string& command, const ApplicationFinding& found) {
    Result step{command, "application"};
    const bool programExists = found.launch.Found() && IsFile(found.program);
    const KovaLookup& refusal = found.launch.Found() ? found.version : found.launch;
    step.fields["entry"] = found.launch.entry.empty() ? Json(nullptr) : Json(Utf8FromWide(found.launch.entry));
    step.fields["program"] = found.launch.Found() ? Json(Utf8FromWide(found.program)) : Json(nullptr);
    step.fields["program_exists"] = programExists;
    step.fields["usable"] = found.Usable();
    step.fields["cause"] = found.Usable() ? Json(nullptr) : Json(Utf8FromWide(refusal.cause));
    if (found.Usable()) {
        step.text = L"Application: " + found.program + (programExists ? L"" : L" (the file is missing)");
    } else if (found.launch.Found()) {
        step.text = L"Application: " + found.program + L" is not used: " + refusal.cause;
    } else if (!found.launch.entry.empty()) {
        step.text = L"Application: the entry " + found.launch.entry + L" is not used: " + refusal.cause;
    } else {
        step.text = L"Application: " + refusal.cause;
    }
    return step;
}

}  // namespace

ExitStatus StepStatus(ComponentClient& client, const std::string& command) {
    Result result{command};
    Json status = Json::object();
    std::wstring words;
    for (const wchar_t* key : kHostStatusKeys) {
        std::wstring value;
        HRESULT hr = HostStatus(client, key, value);
        if (hr != S_OK) return PrintFailure(client.Out(), command, Utf8(key), hr);
        status[Utf8(key)] = Utf8FromWide(value);
        words += (words.empty() ? L"" : L"\n") + std::wstring(key) + L": " + value;
    }
    result.fields["status"] = status;
    result.text = words;
    client.Out().Print(result);
    return kExitSuccess;
}

ExitStatus StepScan(ComponentClient& client, const CommandOptions& options, const std::string& command) {
    Output& out = client.Out();
    HRESULT hr = client->StartScanForAdapters();
    if (hr != S_OK) return PrintFailure(out, command, "StartScanForAdapters", hr);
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
            return PrintEvent(out, event);
        },
        L"Scanning", options.scanTimeout);
    if (end != WaitEnd::kDone) return client.ReportUnfinished(command, end, L"the scan to end");
    Result result{command, "", S_OK, reason == RC_SUCCESS, reason};
    result.fields["count"] = count;
    if (result.ok) result.text = std::to_wstring(count) + L" adapter(s) found";
    out.Print(result);
    return StatusForReason(reason);
}

ExitStatus StepList(ComponentClient& client, const CommandOptions& options, const std::string& command) {
    std::wstring filter = options.connectedOnly ? L"Connected" : L"AllOnTheNetwork";
    std::wstring type = options.type == "video" ? L"Video" : options.type == "audio" ? L"Audio" : L"All";
    UniqueBstr bsFilter = UniqueBstr::FromText(filter);
    UniqueBstr bsType = UniqueBstr::FromText(type);
    std::wstring list;
    HRESULT hr = Ask([&](BSTR* out) { return client->GetAdapterList(bsFilter.Get(), bsType.Get(), out); }, list);
    if (hr != S_OK) return PrintFailure(client.Out(), command, "GetAdapterList", hr);
    Result result{command};
    Json adapters = Json::array();
    for (const std::wstring& id : SplitList(list)) {
        adapters.push_back(Utf8FromWide(id));
        client.Out().Data(id);
    }
    result.fields["filter"] = Utf8FromWide(filter);
    result.fields["type"] = Utf8FromWide(type);
    result.fields["adapters"] = adapters;
    // In words the ids are the output; the result line would only repeat S_SUCCESS.
    if (!client.Out().Mode().json) return kExitSuccess;
    client.Out().Print(result);
    return kExitSuccess;
}

ExitStatus StepInfo(ComponentClient& client, const CommandOptions& options, const std::string& command) {
    std::wstring adapterId = WideFromUtf8(options.adapterId);
    Result result{command};
    Json info = Json::object();
    std::wstring words;
    for (const wchar_t* item : kAdapterItems) {
        std::wstring value;
        HRESULT hr = AdapterItem(client, adapterId, item, value);
        if (hr != S_OK) return PrintFailure(client.Out(), command, Utf8(item), hr);
        info[Utf8(item)] = Utf8FromWide(value);
        words += (words.empty() ? L"" : L"\n") + std::wstring(item) + L": " + value;
    }
    result.fields["adapter"] = options.adapterId;
    result.fields["info"] = info;
    result.text = words;
    client.Out().Print(result);
    return kExitSuccess;
}

ExitStatus StepConnect(ComponentClient& client, const CommandOptions& options, const std::string& command) {
    Output& out = client.Out();
    int mode = ParseScreenMode(options.mode).value_or(0);
    std::wstring adapterId = WideFromUtf8(options.adapterId);
    UniqueBstr bsAdapterId = UniqueBstr::FromText(adapterId);
    HRESULT hr = client->StartConnectionToAdapter(bsAdapterId.Get(), options.source, options.target, static_cast<SM>(mode));
    if (hr != S_OK) return PrintFailure(out, command, "StartConnectionToAdapter", hr);
    long reason = RC_SUCCESS;
    WaitEnd end = client.Await(
        [&](const KovaEvent& event) {
            out.Event(event);
            if (event.message != WM_KOVA_CONNECTED && event.message != WM_KOVA_CONNECTION_FAILED) return false;
            reason = event.reason;
            return true;
        },
        L"Connecting");
    if (end != WaitEnd::kDone) return client.ReportUnfinished(command, end, L"the connection");
    Result result{command, "", S_OK, reason == RC_SUCCESS, reason};
    if (result.ok) {
        // The default adapter's id as the application reports the connection.
        if (adapterId.empty()) HostStatus(client, L"ConnectedAdapterID", adapterId);
        client.NoteConnected(adapterId);
        result.text = L"Connected to " + adapterId;
    }
    result.fields["adapter"] = Utf8FromWide(adapterId);
    result.fields["mode"] = mode;
    out.Print(result);
    return StatusForReason(reason);
}

ExitStatus StepDisconnect(ComponentClient& client, const std::string& adapterId, const std::string& command) {
    Output& out = client.Out();
    std::wstring id = adapterId.empty() ? client.ConnectedAdapter() : WideFromUtf8(adapterId);
    UniqueBstr bsAdapterId = UniqueBstr::FromText(id);
    HRESULT hr = client->DisconnectAdapter(bsAdapterId.Get());
    if (hr != S_OK) return PrintFailure(out, command, "DisconnectAdapter", hr);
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
    if (end != WaitEnd::kDone) return client.ReportUnfinished(command, end, L"the disconnection");
    Result result{command, "", S_OK, outcome == WM_KOVA_DISCONNECTED, reason};
    result.fields["adapter"] = Utf8FromWide(id);
    if (result.ok) result.text = L"Disconnected " + id;
    out.Print(result);
    return result.ok ? kExitSuccess : kExitFailure;
}

ExitStatus RunVersion(KovaObject& object, Output& out) {
    UniqueBstr version;
    HRESULT hr = object->GetAPIVersion(version.Receive());
    if (hr != S_OK) return PrintFailure(out, "version", "GetAPIVersion", hr);
    std::wstring fileVersion = FileVersionOf(object.ComponentPath());
    Result result{"version"};
    result.fields["api_version"] = Utf8FromWide(version.Text());
    result.fields["component_version"] = Utf8FromWide(fileVersion);
    result.fields["component_path"] = Utf8FromWide(object.ComponentPath());
    result.fields["cli_version"] = CliVersion();
    result.text = L"API version: " + version.Text() + L"\nComponent: " + fileVersion + L" " + object.ComponentPath() +
                  L"\nkova: " + WideFromUtf8(CliVersion());
    out.Print(result);
    return kExitSuccess;
}

ExitStatus RunScreenMode(KovaObject& object, Output& out, const CommandOptions& options, const std::string& command) {
    int mode = ParseScreenMode(options.mode).value_or(0);
    HRESULT hr = object->SetScreenMode(static_cast<SM>(mode));
    Result result{command, "", hr, hr == S_OK};
    result.fields["mode"] = mode;
    out.Print(result);
    return StatusForCode(hr);
}

ExitStatus RunCheck(ComponentClient& client, KovaObject& object) {
    Output& out = client.Out();
    const std::string command = "check";

    Result component{command, "component"};
    std::wstring fileVersion = FileVersionOf(object.ComponentPath());
    component.fields["path"] = Utf8FromWide(object.ComponentPath());
    component.fields["version"] = Utf8FromWide(fileVersion);
    component.text = L"Component: " + object.ComponentPath() + L" (file version " + fileVersion + L")";
    out.Print(component);

    std::wstring supported, version;
    for (auto [key, value] : {std::pair{L"KovaSupported", &supported}, std::pair{L"KovaVersion", &version}}) {
        UniqueBstr bsKey(key);
        HRESULT hr = Ask([&](BSTR* answer) { return client->GetHostCapability(bsKey.Get(), answer); }, *value);
        if (hr != S_OK) return PrintFailure(out, command, Utf8(key), hr);
        Result step{command, Utf8(key)};
        step.fields["value"] = Utf8FromWide(*value);
        step.text = std::wstring(key) + L": " + (value->empty() ? L"(none)" : *value);
        out.Print(step);
    }

    ApplicationFinding found = FindApplication();
    out.Print(ApplicationStep(command, found));
    // The component answered for itself too: a DLL of another build may judge otherwise.
    if (!found.Usable() || supported != L"Yes") {
        Result result{command, "", S_OK, false};
        if (found.launch.Found() && found.version.result == LookupResult::Unsupported) {
            result.error = L"The installed Kova application, version " + std::to_wstring(found.major) + L"." +
                           std::to_wstring(found.minor) + L", is not one that the component supports.";
        } else {
            result.error = L"The Kova application is not installed: no launchable entry \"Quimbel(R) Kova\" was found.";
        }
        out.Print(result);
        return kExitNotInstalled;
    }
    ExitStatus status = client.Initialize(command);
    if (status != kExitSuccess) return status;
    Result started{command, "Initialize"};
    started.text = L"Initialize: the Kova application started and answered";
    out.Print(started);
    status = client.Shutdown();
    if (status != kExitSuccess) return status;
    if (!out.Mode().json && !out.Mode().verbose) {  // else the client has printed the step
        Result shutdown{command, "Shutdown"};
        shutdown.text = L"Shutdown: the session ended";
        out.Print(shutdown);
    }

    Result result{command};
    result.text = L"The Kova application is installed, starts and answers.";
    out.Print(result);
    return kExitSuccess;
}

ExitStatus RunConnect(ComponentClient& client, const CommandOptions& options) {
    const std::string command = "connect";
    ExitStatus status = client.Initialize(command);
    if (status != kExitSuccess) return status;
    status = StepConnect(client, options, command);
    if (status != kExitSuccess) return status;

    // Stay connected: until --for has passed, an interrupt, or the connection drops.
    wchar_t seconds[32];
    swprintf(seconds, 32, L"%g", options.forSeconds);
    client.Out().Note(options.forSeconds < 0 ? L"Press Ctrl+C to disconnect and shut down."
                                              : L"Staying connected for " + std::wstring(seconds) + L" s.");
    long dropReason = RC_SUCCESS;
    WaitEnd end = client.Pump().Pump(
        [&](const KovaEvent& event) {
            client.Observe(event);
            client.Out().Event(event);
            if (event.message != WM_KOVA_DISCONNECTED) return false;
            dropReason = event.reason;
            return true;
        },
        DeadlineInSeconds(options.forSeconds));
    if (end == WaitEnd::kInterrupted || end == WaitEnd::kApplicationEnded) {
        return client.ReportUnfinished(command, end, L"the end of the connection");
    }
    if (end == WaitEnd::kDone) {
        Result result{command, "", S_OK, false, dropReason};
        result.error = L"The connection ended before kova ended it.";
        client.Out().Print(result);
        return kExitFailure;
    }
    status = StepDisconnect(client, "", "disconnect");
    return FirstFailure(status, client.Shutdown());
}

ExitStatus RunWatch(ComponentClient& client, const CommandOptions& options) {
    const std::string command = "watch";
    ExitStatus status = client.Initialize(command);
    if (status != kExitSuccess) return status;
    client.Out().Note(L"Watching; press Ctrl+C to stop.");
    WaitEnd end = client.Pump().Pump(
        [&](const KovaEvent& event) {
            client.Observe(event);
            return PrintEvent(client.Out(), event);
        },
        DeadlineInSeconds(options.forSeconds));
    if (end == WaitEnd::kInterrupted || end == WaitEnd::kApplicationEnded) {
        return client.ReportUnfinished(command, end, L"messages");
    }
    return client.Shutdown();
}
