// The session with the Kova application: the pipe transport (owned, so that nothing bypasses
// the exchange), the session id, the notification streams of the commands that wait, the
// owner's event callbacks, and the eight commands.
#pragma once

#include <windows.h>

#include <string>

#include "automation/automation_message.h"
#include "automation/command_result.h"
#include "automation/pipe_client.h"

// Called on the reader thread for NK_ADAPTER_DISCOVERED (value: the adapter id, empty when
// missing), NK_CONNECTED, NK_CONNECTION_FAILED and NK_DISCONNECTED (value: null).
using ChannelEventCallback = void (*)(void* context, NotificationKind kind, const wchar_t* value);

// The name of the application's command pipe.
extern const wchar_t kKovaCommandPipeName[];

class AutomationChannel {
public:
    AutomationChannel(ChannelEventCallback callback, void* context, const ChannelTimings& timings = ChannelTimings());
    // Ends the reader before the streams go; must not run on the reader thread.
    ~AutomationChannel();
    AutomationChannel(const AutomationChannel&) = delete;
    AutomationChannel& operator=(const AutomationChannel&) = delete;

    // A command's notifications from now on, in arrival order, within the current session.
    // `decide` (may be null) says which ones decide the command: those are kept from other
    // streams that wait at the same time.
    using Stream = PipeSession::Stream;
    Stream Subscribe(NotificationDecider decide = nullptr);

    static void OnPipeMessage(void* context, const std::wstring& text);
    // Files one notification: reports it to the owner, then hands it to the waiting commands.
    void DispatchNotification(const std::wstring& text);

    CommandResult SendStart();
    CommandResult SendStatus(HostStatus& status);
    CommandResult SendShutdown();
    CommandResult SendScan();
    CommandResult SendGetAdapterList(std::wstring& list);
    CommandResult SendGetAdapterInfo(const std::wstring& adapterId, const std::wstring& item, std::wstring& value);
    CommandResult SendConnect(const std::wstring& adapterId);
    CommandResult SendDisconnect(int timeoutMs);

    // The commands that wait for a notification, bound to the session numbered `session`: when
    // that session is no longer the open one, they fail at once (CR_NO_RESPONSE) and send
    // nothing. The object's workers use these, so that a worker of an ended session never acts
    // in the next one.
    CommandResult SendScan(TraceSession session);
    CommandResult SendConnect(const std::wstring& adapterId, TraceSession session);
    CommandResult SendDisconnect(int timeoutMs, TraceSession session);

    // Started, and its session still open.
    bool IsStarted() const;
    // What requests carry as their "SessionId": this process's id in decimal.
    const std::wstring& ClientProcessId() const;
    // The trace number of the open session (kNoTraceSession while none is open).
    TraceSession SessionNumber() const { return pipe_.SessionNumber(); }
    // The trace number of the last session opened, open or ended (kNoTraceSession before the first).
    TraceSession LastSessionNumber() const { return pipe_.CurrentSession()->Number(); }

    // The transport's settings; only while no pipe is open.
    void SetTimings(const ChannelTimings& timings) { pipe_.SetTimings(timings); }
    const ChannelTimings& Timings() const { return pipe_.Timings(); }
    void SetExpectedServer(const std::wstring& path) { pipe_.SetExpectedServer(path); }
    void SetPipeName(const std::wstring& name);
    const std::wstring& PipeName() const { return pipeName_; }
    // Called on the reader thread when the application ends the session (Close does not call it).
    void SetSessionEndCallback(SessionEndCallback callback, void* context) {
        pipe_.SetSessionEndCallback(callback, context);
    }

    // The transport itself, for tests of the pipe below the commands.
    PipeClient& Pipe() { return pipe_; }

private:
    // The command's session, captured once: every step of the command runs in it.
    using SessionRef = std::shared_ptr<PipeSession>;

    // Under the exchange turn: writes `request` and waits for the answer.
    // `written` (may be null) says whether the request went out.
    CommandResult Transact(const SessionRef& session, const AutomationMessage& request, int responseTimeoutMs,
                           AutomationMessage* response, bool* written = nullptr);
    // Transact and the RESPONSE's verdict; RE_SUCCESS leaves the RESPONSE in `response`.
    CommandResult ExchangeRequest(const SessionRef& session, const AutomationMessage& request, int responseTimeoutMs,
                                  AutomationMessage* response);
    // Up to two notification rounds of `roundMs` each.
    CommandResult AwaitDecision(const SessionRef& session, Stream& stream, const wchar_t* command, int roundMs,
                                NotificationDecider decide, CommandResult afterRounds);
    // ExchangeRequest followed by the rounds, for the commands that end on a notification.
    CommandResult RunNotifiedCommand(const SessionRef& session, const AutomationMessage& request,
                                     int responseTimeoutMs, int roundMs, NotificationDecider decide,
                                     CommandResult afterRounds);
    // The open session when it is numbered `number` (any open one for kNoTraceSession).
    SessionRef SessionFor(TraceSession number, const wchar_t* command, CommandResult* failure) const;

    PipeClient pipe_;
    std::wstring pipeName_;
    ChannelEventCallback eventCallback_;
    void* eventContext_;
    std::wstring clientProcessId_;
};
