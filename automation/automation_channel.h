// The session with the Kova application: the pipe transport (owned, so that nothing bypasses
// the exchange), the session id, the notification streams of the commands that wait, the
// owner's event callbacks, and the eight commands.
#pragma once

#include <windows.h>

#include <string>

#include "automation/automation_message.h"
#include "automation/command_result.h"
#include "base/deadline.h"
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

    // Each command returns its result with its cause. A command's response time-out is one
    // deadline, taken when it is called, across its wait for the exchange turn (granted in the
    // order of asking), its write and its wait for the answer; its notification rounds follow.
    CommandOutcome SendStart();
    CommandOutcome SendStatus(HostStatus& status);
    // Shutdown's own: goes on while the session closes.
    CommandOutcome SendShutdown();
    CommandOutcome SendGetAdapterList(std::wstring& list);
    CommandOutcome SendGetAdapterInfo(const std::wstring& adapterId, const std::wstring& item, std::wstring& value);

    // The commands that wait for a notification, bound to the session numbered `session`
    // (kNoTraceSession: the open one): when that session is no longer the open one, they fail
    // at once (CR_NO_RESPONSE) and send nothing, so that a worker of an ended session never
    // acts in the next one.
    CommandOutcome SendScan(TraceSession session = kNoTraceSession);
    // `written` (may be null) is called once CONNECT has gone to the application.
    using WrittenCallback = void (*)(void* context);
    CommandOutcome SendConnect(const std::wstring& adapterId, TraceSession session = kNoTraceSession,
                               WrittenCallback written = nullptr, void* context = nullptr);
    // Its rounds are half of `timeoutMs`. Shutdown's own DISCONNECT has the closing role;
    // DisconnectAdapter's is adoptable (see BeginClosing). `adapterId` (empty: any) is the
    // connection's: a disconnected notification that names another adapter is not its outcome.
    // With `waitForOutcome` false it is written and not waited for (Shutdown letting a
    // connection go that the client never heard of).
    CommandOutcome SendDisconnect(int timeoutMs, TraceSession session = kNoTraceSession,
                                  ExchangeRole role = ExchangeRole::kOrdinary,
                                  const std::wstring& adapterId = std::wstring(), bool waitForOutcome = true);

    // Begins to close the session numbered `session`, when it is the open one: every ordinary
    // wait in it ends at once and ordinary commands are refused; only the closing role's
    // exchanges go on until SendShutdown closes the pipe. With `adoption`, an adoptable
    // DISCONNECT under way goes on as Shutdown's own, within the adoption's bounds.
    void BeginClosing(TraceSession session, const Adoption* adoption = nullptr);

    // Started, and its session still open.
    bool IsStarted() const;
    // What requests carry as their "SessionId": this process's id in decimal.
    const std::wstring& ClientProcessId() const;
    // The trace number of the open session (kNoTraceSession while none is open).
    TraceSession SessionNumber() const { return pipe_.SessionNumber(); }
    // The trace number of the last session opened, open or ended (kNoTraceSession before the first).
    TraceSession LastSessionNumber() const { return pipe_.CurrentSession()->Number(); }
    // The commands in line for the exchange turn of the last session opened.
    size_t WaitingForTurn() const { return pipe_.CurrentSession()->WaitingForTurn(); }
    // The commands that wait for a notification in the last session opened.
    size_t WaitingForNotification() const { return pipe_.CurrentSession()->WaitingForNotification(); }

    // The transport's settings; only while no pipe is open.
    void SetTimings(const ChannelTimings& timings) { pipe_.SetTimings(timings); }
    const ChannelTimings& Timings() const { return pipe_.Timings(); }
    void SetExpectedServer(const ExpectedServer& expected) { pipe_.SetExpectedServer(expected); }
    void SetPipeName(const std::wstring& name);
    const std::wstring& PipeName() const { return pipeName_; }
    // Called on the reader thread when the application ends the session, with the cause (Close
    // does not call it).
    void SetSessionEndCallback(SessionEndCallback callback, void* context) {
        pipe_.SetSessionEndCallback(callback, context);
    }

    // The transport itself, for tests of the pipe below the commands.
    PipeClient& Pipe() { return pipe_; }

private:
    // The command's session, captured once: every step of the command runs in it.
    using SessionRef = std::shared_ptr<PipeSession>;

    // What one command is: its word, its session and role, and its deadline for the answer.
    struct Exchange {
        SessionRef session;
        ExchangeRole role = ExchangeRole::kOrdinary;
        Deadline deadline;
        int timeoutMs = 0;
        std::wstring word;  // "CONNECT", for the causes
        AnswerKind kind = AnswerKind::kPlain;
        std::wstring adapterId;  // the adapter its notifications are about (empty: any)
        bool waitForAnswer = true;
        WrittenCallback written = nullptr;
        void* context = nullptr;
    };
    Exchange Prepare(const SessionRef& session, const AutomationMessage& request, int responseTimeoutMs,
                     ExchangeRole role = ExchangeRole::kOrdinary) const;

    // Under the exchange turn: writes `request` and waits for the answer. `sent` (may be null)
    // says whether the request went out.
    CommandOutcome Transact(const Exchange& exchange, const AutomationMessage& request, AutomationMessage* response,
                            bool* sent = nullptr);
    // Transact and the RESPONSE's verdict; RE_SUCCESS leaves the RESPONSE in `response`.
    CommandOutcome ExchangeRequest(const Exchange& exchange, const AutomationMessage& request,
                                   AutomationMessage* response, bool* sent = nullptr);
    // Up to two notification rounds of `roundMs` each.
    CommandOutcome AwaitDecision(const Exchange& exchange, Stream& stream, int roundMs, NotificationDecider decide,
                                 CommandResult afterRounds);
    // ExchangeRequest followed by the rounds, for the commands that end on a notification.
    CommandOutcome RunNotifiedCommand(const Exchange& exchange, const AutomationMessage& request, int roundMs,
                                      NotificationDecider decide, CommandResult afterRounds);
    // The open, started session when it is numbered `number` (any open one for kNoTraceSession).
    SessionRef SessionFor(TraceSession number, const wchar_t* command, CommandOutcome* failure) const;
    // A failure, marked broken when the application ended the session under it.
    static CommandOutcome Failed(const Exchange& exchange, CommandResult result, std::wstring cause);

    PipeClient pipe_;
    std::wstring pipeName_;
    ChannelEventCallback eventCallback_;
    void* eventContext_;
    std::wstring clientProcessId_;
};
