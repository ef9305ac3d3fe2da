#include "cli/component_client.h"

#include "QuimbelKovaLib.h"
#include "cli/progress.h"
#include "kova_client.h"

namespace {

// How long the way out waits for an Initialize still running before it shuts down: Shutdown
// refuses an object that is still initialising, and the application it starts should not be
// left behind.
constexpr double kInitializingGraceSeconds = 30;

}  // namespace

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
    case WM_KOVA_DISCONNECT_FAILED:
        connectedAdapter_.clear();
        break;
    }
}

ExitStatus ComponentClient::Initialize(const std::string& command) {
    command_ = command;
    pump_.ListenForApplicationEnd(object_.Get());
    HRESULT hr = object_->Initialize(pump_.WindowAsNumber());
    if (hr != S_OK) {
        Result result{command, "Initialize", hr, false};
        if (hr == kova::E_INVALID_KOVAVERSION) {
            result.error = L"The Kova application is not installed, or its installed version is too old.";
        }
        out_.Print(result);
        return StatusForCode(hr);
    }
    open_ = true;
    initializing_ = true;
    long reason = RC_SUCCESS;
    WaitEnd end = Await(
        [&](const KovaEvent& event) {
            out_.Event(event, Json::object(), L"", event.message == WM_KOVA_INITIALIZED);
            if (event.message != WM_KOVA_INITIALIZED && event.message != WM_KOVA_INITIALIZATION_FAILED) return false;
            reason = event.reason;
            return true;
        },
        L"Starting the Kova application");
    if (end != WaitEnd::kDone) return ReportUnfinished(command, end, L"the Kova application to start");
    if (reason != RC_SUCCESS) {
        Result result{command, "Initialize", S_OK, false, reason};
        if (reason == RC_KOVA_APP_NOT_FOUND) {
            result.error = L"The Kova application is not installed: its entry names no install folder.";
        }
        out_.Print(result);
        return StatusForReason(reason);
    }
    return kExitSuccess;
}

ExitStatus ComponentClient::Shutdown() {
    if (initializing_) {
        // Not interruptible: this is the way out already.
        pump_.Pump(
            [&](const KovaEvent& event) {
                Observe(event);
                out_.Event(event, Json::object(), L"", true);
                return !initializing_;
            },
            DeadlineInSeconds(kInitializingGraceSeconds), nullptr, false);
    }
    // The application ended the session: the object is not initialised any more.
    if (!open_ || pump_.ApplicationEnded()) return kExitSuccess;
    open_ = false;
    initializing_ = false;
    HRESULT hr = object_->Shutdown();
    Result result{command_, "Shutdown", hr, hr == S_OK};
    if (!result.ok || out_.Mode().verbose || out_.Mode().json) out_.Print(result);
    // What the shutdown caused (a connection it ended) and whatever else was still on its way.
    pump_.Drain([&](const KovaEvent& event) {
        Observe(event);
        out_.Event(event);
        return false;
    });
    connectedAdapter_.clear();
    return hr == S_OK ? kExitSuccess : kExitFailure;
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

ExitStatus ComponentClient::ReportUnfinished(const std::string& command, WaitEnd end, const std::wstring& waitingFor) {
    Result result{command, "", S_OK, false};
    if (end == WaitEnd::kTimedOut) {
        result.error = L"kova's own time-out ran out waiting for " + waitingFor + L".";
        result.fields["timeout"] = true;
        out_.Print(result);
        return kExitTimedOut;
    }
    if (end == WaitEnd::kApplicationEnded) {
        result.error = L"The Kova application ended the session while kova waited for " + waitingFor + L".";
        result.fields["application_ended"] = true;
        out_.Print(result);
        return kExitFailure;
    }
    result.error = L"Interrupted while waiting for " + waitingFor + L"; shutting down.";
    result.fields["interrupted"] = true;
    out_.Print(result);
    return kExitInterrupted;
}
