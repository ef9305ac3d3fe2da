#include "cli/component_client.h"

#include "QuimbelKovaLib.h"
#include "base/unique_bstr.h"
#include "cli/progress.h"
#include "kova_client.h"

namespace {

// How long the way out waits for an Initialize still running before it shuts down: Shutdown
// refuses an object that is still initialising, and the application it starts should not be
// left behind.
constexpr double kInitializingGraceSeconds = 30;

// The cause that the component gives when the application's one session is another client's.
const wchar_t kSessionTakenCause[] = L"another program is using the Kova application's automation session";

// The component's description of its last failed initialisation, empty when it has none.
std::wstring InitializationFailure(IKovaExtensions* object) {
    ComPtr<kova::IKovaFailureInfo> info;
    if (FAILED(object->QueryInterface(kova::IID_IKovaFailureInfo, info.ReceiveVoid()))) return {};
    UniqueBstr description;
    info->GetInitializationFailure(description.Receive());
    return description.Text();
}

}  // namespace

const wchar_t kInstallHint[] =
    L"Install the Kova application (version 2.1 or later). On a development machine, the SDK's stand-in "
    L"registers itself in its place: run tools\\KovaApp.exe /Install from the SDK's folder.";

ExitStatus StatusForCode(HRESULT code) {
    if (code == S_OK || code == kova::S_ALREADY_INITIALIZED) return kExitSuccess;
    return code == kova::E_INVALID_KOVAVERSION ? kExitNotInstalled : kExitFailure;
}

ExitStatus StatusForReason(long reason) {
    if (reason == RC_SUCCESS) return kExitSuccess;
    return reason == RC_KOVA_APP_NOT_FOUND ? kExitNotInstalled : kExitFailure;
}

ComponentClient::ComponentClient(KovaObject& object, EventPump& pump, Output& out, double timeoutSeconds)
    : object_(object), pump_(pump), out_(out), timeoutSeconds_(timeoutSeconds) {}

ComponentClient::~ComponentClient() { Shutdown(); }

bool ComponentClient::SessionOver() {
    UniqueBstr key(L"AgentLoaded");
    UniqueBstr value;
    return object_->GetHostStatus(key.Get(), value.Receive()) == S_OK && value.Text() == L"No";
}

void ComponentClient::Observe(const KovaEvent& event) {
    switch (event.message) {
    case WM_KOVA_INITIALIZED:
        initializing_ = false;
        break;
    case WM_KOVA_INITIALIZATION_FAILED:
        // The object is back to not initialised: nothing to shut down.
        initializing_ = false;
        open_ = false;
        break;
    case WM_KOVA_DISCONNECTED:
        connectedAdapter_.clear();
        // A drop that came with the application's end: the component has already reset the
        // object to not initialised when it posts it.
        if (open_ && !initializing_ && event.reason == RC_CONNECTION_DROPPED && SessionOver()) {
            applicationEnded_ = true;
            open_ = false;
        }
        break;
    case WM_KOVA_DISCONNECT_FAILED:
        connectedAdapter_.clear();
        break;
    }
}

Outcome FailedCall(const KovaObject& object, const std::string& command, const std::string& call, HRESULT hr) {
    Result result{command, "", hr, false};
    result.failedStep = call;
    result.error = object.TakeErrorDescription();
    result.errorFromComponent = !result.error.empty();
    const ExitStatus status = StatusForCode(hr);
    return Failed(status == kExitSuccess ? kExitFailure : status, std::move(result));
}

Outcome ComponentClient::Initialize(const std::string& command) {
    command_ = command;
    pump_.ListenForApplicationEnd(object_.Get());
    HRESULT hr = object_->Initialize(pump_.WindowAsNumber());
    if (hr != S_OK) {
        Outcome failed = CallFailed(command, "Initialize", hr);
        if (hr == kova::E_INVALID_KOVAVERSION) failed.result.hint = kInstallHint;
        return failed;
    }
    open_ = true;
    initializing_ = true;
    long reason = RC_SUCCESS;
    WaitEnd end = Await(
        [&](const KovaEvent& event) {
            out_.Event(event, Json::object(), event.message == WM_KOVA_INITIALIZED);
            if (event.message != WM_KOVA_INITIALIZED && event.message != WM_KOVA_INITIALIZATION_FAILED) return false;
            reason = event.reason;
            return true;
        },
        L"Starting the Kova application");
    if (end != WaitEnd::kDone) return Unfinished(command, end, L"the Kova application to start");
    if (reason == RC_SUCCESS) return Succeeded(Result{command});

    Result result{command, "", S_OK, false, reason};
    result.failedStep = "Initialize";
    if (reason == RC_KOVA_APP_NOT_FOUND) {
        result.error = L"The Kova application is not installed: its entry names no usable install folder.";
        result.hint = kInstallHint;
    } else if (reason == RC_KOVA_FAILED_TO_START) {
        result.error = L"The Kova application's program could not be started.";
        result.hint = L"Repair or reinstall the Kova application; kova check says where it looked for the program.";
    } else {
        const std::wstring failure = InitializationFailure(object_.Get());
        if (failure.find(kSessionTakenCause) != std::wstring::npos) {
            result.error = L"Another program is using the Kova application's automation session; the application "
                           L"serves one client at a time.";
            result.hint = L"Close the other program that uses the Kova application, or try again when it is done.";
        } else if (!failure.empty()) {
            result.error = failure;
        }
    }
    return Failed(StatusForReason(reason), std::move(result));
}

Outcome ComponentClient::Shutdown() {
    if (initializing_) {
        // Not interruptible: this is the way out already.
        pump_.Pump(
            [&](const KovaEvent& event) {
                Observe(event);
                out_.Event(event, Json::object(), true);
                return !initializing_;
            },
            DeadlineInSeconds(kInitializingGraceSeconds), {}, false);
    }
    Outcome outcome = Succeeded(Result{command_, "Shutdown"});
    if (pump_.ApplicationEnded()) open_ = false;  // nothing left to shut down
    if (!open_) return outcome;
    open_ = false;
    initializing_ = false;
    HRESULT hr = object_->Shutdown();
    if (hr == kova::E_NOT_INITIALIZED && SessionOver()) {
        // The application ended the session before: there was nothing left to shut down.
        applicationEnded_ = true;
    } else {
        if (hr != S_OK) {
            outcome = CallFailed(command_, "Shutdown", hr);
            outcome.result.step = "Shutdown";
            outcome.result.failedStep.clear();
        }
        if (hr != S_OK || out_.Mode().verbose || out_.Mode().json) out_.Print(outcome.result);
        outcome.result.shownInWords = true;
    }
    // What the shutdown caused (a connection it ended) and whatever else was still on its way.
    pump_.Drain([&](const KovaEvent& event) {
        Observe(event);
        out_.Event(event);
        return false;
    });
    connectedAdapter_.clear();
    return outcome;
}

WaitEnd ComponentClient::PumpIdle(const EventPump::Handler& handler, const Deadline& deadline,
                                  const std::vector<HANDLE>& inputs) {
    const ULONGLONG start = ::GetTickCount64();
    const WaitEnd end = pump_.Pump(handler, deadline, inputs);
    idleMs_ += ::GetTickCount64() - start;
    return end;
}

WaitEnd ComponentClient::Await(const EventPump::Handler& decides, const std::wstring& progress, double timeoutSeconds) {
    Progress spinner(!out_.Mode().quiet && !progress.empty(), progress);
    double seconds = timeoutSeconds < 0 ? timeoutSeconds_ : timeoutSeconds;
    return pump_.Pump(
        [&](const KovaEvent& event) {
            Observe(event);
            return decides(event);
        },
        DeadlineInSeconds(seconds));
}

Outcome ComponentClient::Unfinished(const std::string& command, WaitEnd end, const std::wstring& waitingFor) {
    Result result{command, "", S_OK, false};
    if (end == WaitEnd::kTimedOut) {
        result.error = L"kova's own time-out ran out waiting for " + waitingFor + L".";
        result.fields["timeout"] = true;
        return Failed(kExitTimedOut, std::move(result));
    }
    if (end == WaitEnd::kApplicationEnded) {
        result.error = L"The Kova application ended while kova waited for " + waitingFor + L".";
        result.fields["application_ended"] = true;
        return Failed(kExitFailure, std::move(result));
    }
    result.error = L"Interrupted while waiting for " + waitingFor + L"; shutting down.";
    result.fields["interrupted"] = true;
    return Failed(kExitInterrupted, std::move(result));
}
