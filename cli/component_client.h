// kova as a client of one component object: Initialize (which opens the object's session with
// the application) and the wait for its outcome, the waits for the outcomes of later requests, and
// a Shutdown on every way out (the destructor shuts down a session that is still open).
#pragma once

#include <string>
#include <vector>

#include "cli/event_pump.h"
#include "cli/kova_object.h"
#include "cli/outcome.h"
#include "cli/output.h"

// The outcome of a call of `object` that failed, right after it: its code, and the component's
// error information as the error.
Outcome FailedCall(const KovaObject& object, const std::string& command, const std::string& call, HRESULT hr);

class ComponentClient {
public:
    // `timeoutSeconds` bounds each wait for an outcome (0: no bound of kova's own).
    ComponentClient(KovaObject& object, EventPump& pump, Output& out, double timeoutSeconds);
    ~ComponentClient();
    ComponentClient(const ComponentClient&) = delete;
    ComponentClient& operator=(const ComponentClient&) = delete;

    IKovaExtensions* operator->() const { return object_.Get(); }
    KovaObject& Object() { return object_; }
    Output& Out() { return out_; }
    EventPump& Pump() { return pump_; }

    // Initialize, then waits for WM_KOVA_INITIALIZED or WM_KOVA_INITIALIZATION_FAILED.
    // `command` names the result lines; a failure is the command's outcome.
    Outcome Initialize(const std::string& command);
    // Shutdown when the object was initialised. Prints the step line (in JSON; in words when
    // it failed, or with --verbose), then the messages it caused. After the application ended
    // the session, there is nothing to shut down: nothing is printed.
    Outcome Shutdown();
    bool Open() const { return open_; }
    // The application ended the session (its pipe broke): the object is not initialised any
    // more, and the way out needs no Shutdown. The component tells the pump at once (through
    // IKovaNotices); a drop with the application's end says it too.
    bool ApplicationEnded() const { return applicationEnded_ || pump_.ApplicationEnded(); }

    // Runs the message loop until `decides` returns true for an event (each event goes to it,
    // it prints them), kova's own time-out, or an interrupt. `timeoutSeconds` < 0 uses the
    // client's; `progress` labels the spinner.
    WaitEnd Await(const EventPump::Handler& decides, const std::wstring& progress = L"", double timeoutSeconds = -1);
    // The outcome for a wait that did not end with its outcome.
    Outcome Unfinished(const std::string& command, WaitEnd end, const std::wstring& waitingFor);
    // The outcome of a call of the object that failed, right after it: its code, and the
    // component's error information as the error.
    Outcome CallFailed(const std::string& command, const std::string& call, HRESULT hr) {
        return FailedCall(object_, command, call, hr);
    }

    // The adapter of the connection made through this client, empty when none is known to be
    // connected.
    const std::wstring& ConnectedAdapter() const { return connectedAdapter_; }
    // Keeps track of the connection and of the session from the events; every handler passes
    // its events here.
    void Observe(const KovaEvent& event);
    void NoteConnected(const std::wstring& adapterId) { connectedAdapter_ = adapterId; }
    // The pump's loop (EventPump::Pump) for time that kova spends on purpose without waiting
    // for the component (--for, the shell's wait for its next line): it counts as idle, and what
    // the rest of a run took is the component's.
    WaitEnd PumpIdle(const EventPump::Handler& handler, const Deadline& deadline, const std::vector<HANDLE>& inputs = {});
    ULONGLONG IdleMs() const { return idleMs_; }

private:
    // "AgentLoaded" answers "No": the object is back at not initialised.
    bool SessionOver();

    KovaObject& object_;
    EventPump& pump_;
    Output& out_;
    double timeoutSeconds_;
    bool open_ = false;          // Initialize was accepted and the session not shut down
    bool initializing_ = false;  // its outcome has not arrived yet
    bool applicationEnded_ = false;
    std::wstring connectedAdapter_;
    ULONGLONG idleMs_ = 0;
    std::string command_ = "shutdown";  // names the way out's result lines
};

// The exit status for a failed ReturnCode: not installed (2) or a failure (3).
ExitStatus StatusForCode(HRESULT code);
ExitStatus StatusForReason(long reason);
// What to do when the application is missing.
extern const wchar_t kInstallHint[];
