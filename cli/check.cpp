// `kova check`: is the application installed, where, does it start and answer; each step's line,
// then a verdict that says what is missing and what to do about it.
#include "QuimbelKovaLib.h"
#include "base/unique_bstr.h"
#include "base/utf8.h"
#include "cli/commands.h"
#include "host/kova_discovery.h"
#include "kova_client.h"

namespace {

const wchar_t kRepairHint[] =
    L"Repair or reinstall the Kova application. On a development machine, run tools\\KovaApp.exe /Install from "
    L"the SDK's folder again.";

// The application as the component finds it (host/): the entry that Initialize would launch and
// the installed version, judged by the component's own rules.
struct ApplicationFinding {
    std::wstring commandLine;
    std::wstring program;
    KovaLookup launch;
    DWORD major = 0;
    DWORD minor = 0;
    KovaLookup version;
    bool programExists = false;

    bool Usable() const { return launch.Found() && version.Found(); }
};

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

ApplicationFinding FindApplication() {
    ApplicationFinding found;
    found.launch = GetKovaLaunchCommandLine(found.commandLine, &found.program);
    found.version = FindSupportedKovaVersion(found.major, found.minor);
    found.programExists = found.launch.Found() && IsFile(found.program);
    return found;
}

// Where the application was looked for and what was found there; when it is not usable, why.
Result ApplicationStep(const std::string& command, const ApplicationFinding& found) {
    Result step{command, "application"};
    step.ok = found.Usable() && found.programExists;
    const KovaLookup& refusal = found.launch.Found() ? found.version : found.launch;
    std::wstring cause;
    if (!found.Usable()) {
        cause = refusal.cause;
    } else if (!found.programExists) {
        cause = L"the program " + found.program + L" is missing";
    }
    step.fields["entry"] = found.launch.entry.empty() ? Json(nullptr) : Json(Utf8FromWide(found.launch.entry));
    step.fields["program"] = found.launch.Found() ? Json(Utf8FromWide(found.program)) : Json(nullptr);
    step.fields["program_exists"] = found.programExists;
    step.fields["usable"] = found.Usable();
    step.fields["cause"] = cause.empty() ? Json(nullptr) : Json(Utf8FromWide(cause));
    if (found.Usable()) {
        step.text = L"Application: " + found.program + (found.programExists ? L"" : L" (the file is missing)");
    } else if (found.launch.Found()) {
        step.text = L"Application: " + found.program + L" is not used: " + refusal.cause;
    } else if (!found.launch.entry.empty()) {
        step.text = L"Application: none by the entry " + found.launch.entry + L": " + refusal.cause;
    } else {
        step.text = L"Application: " + refusal.cause;
    }
    return step;
}

// What is missing, when check cannot go on to Initialize.
Outcome Missing(const std::string& command, const ApplicationFinding& found) {
    Result verdict{command, "", S_OK, false};
    verdict.failedStep = "application";
    verdict.hint = kRepairHint;
    if (!found.launch.Found() && found.launch.entry.empty()) {
        verdict.error = L"The Kova application is not installed.";
        verdict.hint = kInstallHint;
    } else if (!found.launch.Found()) {
        verdict.error = L"The Kova application is not installed usably (" + found.launch.cause + L").";
    } else if (found.version.result == LookupResult::Unsupported) {
        verdict.error = L"The installed Kova application, version " + std::to_wstring(found.major) + L"." +
                        std::to_wstring(found.minor) + L", is not one that the component supports.";
        verdict.hint = L"Install version 2.1 or later of the Kova application.";
    } else if (!found.version.Found()) {
        verdict.error = L"The installed Kova application's version is not known (" + found.version.cause + L").";
    } else if (!found.programExists) {
        verdict.error = L"The Kova application's program " + found.program + L" is missing.";
    } else {
        // The component answered for itself: a DLL of another build may judge otherwise.
        verdict.failedStep = "KovaSupported";
        verdict.error = L"The component finds no usable Kova application (KovaSupported is No).";
        verdict.hint.clear();
    }
    return Failed(kExitNotInstalled, std::move(verdict));
}

}  // namespace

Outcome RunCheck(ComponentClient& client, KovaObject& object) {
    Output& out = client.Out();
    const std::string command = "check";

    Result component{command, "component"};
    std::wstring fileVersion = FileVersionOf(object.ComponentPath());
    component.fields["path"] = Utf8FromWide(object.ComponentPath());
    component.fields["version"] = Utf8FromWide(fileVersion);
    component.text = L"Component: " + object.ComponentPath() + L" (file version " + fileVersion + L")";
    out.Print(component);

    std::wstring supported;
    for (const wchar_t* key : {L"KovaSupported", L"KovaVersion"}) {
        UniqueBstr bsKey(key);
        UniqueBstr answer;
        HRESULT hr = object->GetHostCapability(bsKey.Get(), answer.Receive());
        if (hr != S_OK) return FailedCall(object, command, "GetHostCapability", hr);
        const std::wstring value = answer.Text();
        if (std::wstring(key) == L"KovaSupported") supported = value;
        Result step{command, Utf8FromWide(key)};
        step.ok = std::wstring(key) == L"KovaSupported" ? value == L"Yes" : !value.empty();
        step.fields["value"] = Utf8FromWide(value);
        step.text = std::wstring(key) + L": " + (value.empty() ? L"(none)" : value);
        out.Print(step);
    }

    ApplicationFinding found = FindApplication();
    Result application = ApplicationStep(command, found);
    out.Print(application);
    if (!application.ok || supported != L"Yes") return Missing(command, found);

    Outcome initialized = client.Initialize(command);
    Result started = initialized.result;
    started.step = "Initialize";
    started.failedStep.clear();
    if (initialized.Succeeded()) started.text = L"Initialize: the Kova application started and answered";
    out.Print(started);
    if (!initialized.Succeeded()) {
        Result verdict{command, "", initialized.result.code, false, initialized.result.reason};
        verdict.failedStep = "Initialize";
        verdict.fields = initialized.result.fields;
        verdict.error = L"The Kova application is installed, but it did not start and answer.";
        return Failed(initialized.status, std::move(verdict));
    }
    Outcome shutdown = client.Shutdown();
    if (!shutdown.Succeeded()) {
        Result verdict{command, "", shutdown.result.code, false};
        verdict.failedStep = "Shutdown";
        verdict.error = L"The Kova application started and answered, but its session did not end cleanly.";
        return Failed(shutdown.status, std::move(verdict));
    }
    if (!out.Mode().json && !out.Mode().verbose) {  // else the client has printed the step
        Result step{command, "Shutdown"};
        step.text = L"Shutdown: the session ended";
        out.Print(step);
    }
    Result verdict{command};
    verdict.text = L"The Kova application is installed, starts and answers.";
    return Succeeded(std::move(verdict));
}
