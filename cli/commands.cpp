#include "cli/commands.h"

#include <functional>
#include <vector>

#include "QuimbelKovaLib.h"
#include "base/unique_bstr.h"
#include "base/utf8.h"
#include "cli/application_entry.h"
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

HRESULT HostStatus(KovaSession& session, const wchar_t* key, std::wstring& value) {
    UniqueBstr bsKey(key);
    return Ask([&](BSTR* out) { return session->GetHostStatus(bsKey.Get(), out); }, value);
}

HRESULT AdapterItem(KovaSession& session, const std::wstring& adapterId, const wchar_t* item, std::wstring& value) {
    UniqueBstr bsAdapterId = UniqueBstr::FromText(adapterId);
    UniqueBstr bsKey(item);
    return Ask([&](BSTR* out) { return session->GetAdapterInformation(bsAdapterId.Get(), bsKey.Get(), out); }, value);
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

}  // namespace

ExitStatus StepStatus(KovaSession& session, const std::string& command) {
    Result result{command};
    Json status = Json::object();
    std::wstring words;
    for (const wchar_t* key : kHostStatusKeys) {
        std::wstring value;
        HRESULT hr = HostStatus(session, key, value);
        if (hr != S_OK) return PrintFailure(session.Out(), command, Utf8(key), hr);
        status[Utf8(key)] = Utf8FromWide(value);
        words += (words.empty() ? L"" : L"\n") + std::wstring(key) + L": " + value;
    }
    result.fields["status"] = status;
    result.text = words;
    session.Out().Print(result);
    return kExitSuccess;
}

ExitStatus StepScan(KovaSession& session, const CommandOptions& options, const std::string& command) {
    Output& out = session.Out();
    HRESULT hr = session->StartScanForAdapters();
    if (hr != S_OK) return PrintFailure(out, command, "StartScanForAdapters", hr);
    long reason = RC_SUCCESS;
    long count = 0;
    WaitEnd end = session.Await(
        [&](const KovaEvent& event) {
            if (event.message == WM_KOVA_ADAPTER_DISCOVERED) {
                // The id first, then what the application knows of it.
                Json details = Json::object();
                std::wstring words = event.adapter;
                for (const wchar_t* item : {L"Name", L"Media", L"Signal"}) {
                    std::wstring value;
                    HRESULT itemResult = AdapterItem(session, event.adapter, item, value);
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
    if (end != WaitEnd::kDone) return session.ReportUnfinished(command, end, L"the scan to end");
    Result result{command, "", S_OK, reason == RC_SUCCESS, reason};
    result.fields["count"] = count;
    if (result.ok) result.text = std::to_wstring(count) + L" adapter(s) found";
    out.Print(result);
    return StatusForReason(reason);
}

ExitStatus StepList(KovaSession& session, const CommandOptions& options, const std::string& command) {
    std::wstring filter = options.connectedOnly ? L"Connected" : L"AllOnTheNetwork";
    std::wstring type = options.type == "video" ? L"Video" : options.type == "audio" ? L"Audio" : L"All";
    UniqueBstr bsFilter = UniqueBstr::FromText(filter);
    UniqueBstr bsType = UniqueBstr::FromText(type);
    std::wstring list;
    HRESULT hr = Ask([&](BSTR* out) { return session->GetAdapterList(bsFilter.Get(), bsType.Get(), out); }, list);
    if (hr != S_OK) return PrintFailure(session.Out(), command, "GetAdapterList", hr);
    Result result{command};
    Json adapters = Json::array();
    for (const std::wstring& id : SplitList(list)) {
        adapters.push_back(Utf8FromWide(id));
        session.Out().Data(id);
    }
    result.fields["filter"] = Utf8FromWide(filter);
    result.fields["type"] = Utf8FromWide(type);
    result.fields["adapters"] = adapters;
    // In words the ids are the output; the result line would only repeat S_SUCCESS.
    if (!session.Out().Mode().json) return kExitSuccess;
    session.Out().Print(result);
    return kExitSuccess;
}

ExitStatus StepInfo(KovaSession& session, const CommandOptions& options, const std::string& command) {
    std::wstring adapterId = WideFromUtf8(options.adapterId);
    Result result{command};
    Json info = Json::object();
    std::wstring words;
    for (const wchar_t* item : kAdapterItems) {
        std::wstring value;
        HRESULT hr = AdapterItem(session, adapterId, item, value);
        if (hr != S_OK) return PrintFailure(session.Out(), command, Utf8(item), hr);
        info[Utf8(item)] = Utf8FromWide(value);
        words += (words.empty() ? L"" : L"\n") + std::wstring(item) + L": " + value;
    }
    result.fields["adapter"] = options.adapterId;
    result.fields["info"] = info;
    result.text = words;
    session.Out().Print(result);
    return kExitSuccess;
}

ExitStatus StepConnect(KovaSession& session, const CommandOptions& options, const std::string& command) {
    Output& out = session.Out();
    int mode = ParseScreenMode(options.mode).value_or(0);
    std::wstring adapterId = WideFromUtf8(options.adapterId);
    UniqueBstr bsAdapterId = UniqueBstr::FromText(adapterId);
    HRESULT hr = session->StartConnectionToAdapter(bsAdapterId.Get(), options.source, options.target, static_cast<SM>(mode));
    if (hr != S_OK) return PrintFailure(out, command, "StartConnectionToAdapter", hr);
    long reason = RC_SUCCESS;
    WaitEnd end = session.Await(
        [&](const KovaEvent& event) {
            out.Event(event);
            if (event.message != WM_KOVA_CONNECTED && event.message != WM_KOVA_CONNECTION_FAILED) return false;
            reason = event.reason;
            return true;
        },
        L"Connecting");
    if (end != WaitEnd::kDone) return session.ReportUnfinished(command, end, L"the connection");
    Result result{command, "", S_OK, reason == RC_SUCCESS, reason};
    if (result.ok) {
        // The default adapter's id as the application reports the connection.
        if (adapterId.empty()) HostStatus(session, L"ConnectedAdapterID", adapterId);
        session.NoteConnected(adapterId);
        result.text = L"Connected to " + adapterId;
    }
    result.fields["adapter"] = Utf8FromWide(adapterId);
    result.fields["mode"] = mode;
    out.Print(result);
    return StatusForReason(reason);
}

ExitStatus StepDisconnect(KovaSession& session, const std::string& adapterId, const std::string& command) {
    Output& out = session.Out();
    std::wstring id = adapterId.empty() ? session.ConnectedAdapter() : WideFromUtf8(adapterId);
    UniqueBstr bsAdapterId = UniqueBstr::FromText(id);
    HRESULT hr = session->DisconnectAdapter(bsAdapterId.Get());
    if (hr != S_OK) return PrintFailure(out, command, "DisconnectAdapter", hr);
    UINT outcome = 0;
    long reason = RC_SUCCESS;
    WaitEnd end = session.Await(
        [&](const KovaEvent& event) {
            out.Event(event);
            if (event.message != WM_KOVA_DISCONNECTED && event.message != WM_KOVA_DISCONNECT_FAILED) return false;
            outcome = event.message;
            reason = event.reason;
            return true;
        },
        L"Disconnecting");
    if (end != WaitEnd::kDone) return session.ReportUnfinished(command, end, L"the disconnection");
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

ExitStatus RunCheck(KovaSession& session, KovaObject& object) {
    Output& out = session.Out();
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
        HRESULT hr = Ask([&](BSTR* answer) { return session->GetHostCapability(bsKey.Get(), answer); }, *value);
        if (hr != S_OK) return PrintFailure(out, command, Utf8(key), hr);
        Result step{command, Utf8(key)};
        step.fields["value"] = Utf8FromWide(*value);
        step.text = std::wstring(key) + L": " + (value->empty() ? L"(none)" : *value);
        out.Print(step);
    }

    ApplicationEntry entry = FindApplicationEntry();
    Result application{command, "application"};
    application.fields["entry"] = entry.found ? Json(Utf8FromWide(entry.key)) : Json(nullptr);
    application.fields["program"] = entry.program.empty() ? Json(nullptr) : Json(Utf8FromWide(entry.program));
    application.fields["program_exists"] = entry.programExists;
    if (!entry.found) {
        application.text = L"Application: no entry \"Quimbel(R) Kova\" under HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    } else if (entry.program.empty()) {
        application.text = L"Application: the entry " + entry.key + L" names no install folder";
    } else {
        application.text = L"Application: " + entry.program + (entry.programExists ? L"" : L" (the file is missing)");
    }
    out.Print(application);

    if (supported != L"Yes") {
        Result result{command, "", S_OK, false};
        result.error = L"The Kova application is not installed: no launchable entry \"Quimbel(R) Kova\" was found.";
        out.Print(result);
        return kExitNotInstalled;
    }
    ExitStatus status = session.Initialize(command);
    if (status != kExitSuccess) return status;
    Result started{command, "Initialize"};
    started.text = L"Initialize: the Kova application started and answered";
    out.Print(started);
    status = session.Shutdown();
    if (status != kExitSuccess) return status;
    if (!out.Mode().json && !out.Mode().verbose) {  // else the session has printed the step
        Result shutdown{command, "Shutdown"};
        shutdown.text = L"Shutdown: the session ended";
        out.Print(shutdown);
    }

    Result result{command};
    result.text = L"The Kova application is installed, starts and answers.";
    out.Print(result);
    return kExitSuccess;
}

ExitStatus RunConnect(KovaSession& session, const CommandOptions& options) {
    const std::string command = "connect";
    ExitStatus status = session.Initialize(command);
    if (status != kExitSuccess) return status;
    status = StepConnect(session, options, command);
    if (status != kExitSuccess) return status;

    // Stay connected: until --for has passed, an interrupt, or the connection drops.
    wchar_t seconds[32];
    swprintf(seconds, 32, L"%g", options.forSeconds);
    session.Out().Note(options.forSeconds < 0 ? L"Press Ctrl+C to disconnect and shut down."
                                              : L"Staying connected for " + std::wstring(seconds) + L" s.");
    long dropReason = RC_SUCCESS;
    WaitEnd end = session.Pump().Pump(
        [&](const KovaEvent& event) {
            session.Observe(event);
            session.Out().Event(event);
            if (event.message != WM_KOVA_DISCONNECTED) return false;
            dropReason = event.reason;
            return true;
        },
        DeadlineInSeconds(options.forSeconds));
    if (end == WaitEnd::kInterrupted) return session.ReportUnfinished(command, end, L"the end of the connection");
    if (end == WaitEnd::kDone) {
        Result result{command, "", S_OK, false, dropReason};
        result.error = L"The connection ended before kova ended it.";
        session.Out().Print(result);
        return kExitFailure;
    }
    status = StepDisconnect(session, "", "disconnect");
    return FirstFailure(status, session.Shutdown());
}

ExitStatus RunWatch(KovaSession& session, const CommandOptions& options) {
    const std::string command = "watch";
    ExitStatus status = session.Initialize(command);
    if (status != kExitSuccess) return status;
    session.Out().Note(L"Watching; press Ctrl+C to stop.");
    WaitEnd end = session.Pump().Pump(
        [&](const KovaEvent& event) {
            session.Observe(event);
            return PrintEvent(session.Out(), event);
        },
        DeadlineInSeconds(options.forSeconds));
    if (end == WaitEnd::kInterrupted) return session.ReportUnfinished(command, end, L"messages");
    return session.Shutdown();
}
