// The session with the Kova application: the pipe transport plus the session id, the queue of
// notifications that commands wait for, the owner's event callback, and the eight commands.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <string>

#include "automation/automation_message.h"
#include "automation/command_result.h"
#include "automation/pipe_client.h"

// Called on the reader thread for NK_ADAPTER_DISCOVERED (value: the adapter id, empty when
// missing), NK_CONNECTED, NK_CONNECTION_FAILED and NK_DISCONNECTED (value: null).
using ChannelEventCallback = void (*)(void* context, NotificationKind kind, const wchar_t* value);

// The name of the application's command pipe.
extern const wchar_t kKovaCommandPipeName[];

class AutomationChannel : public PipeClient {
public:
    AutomationChannel(ChannelEventCallback callback, void* context, const ChannelTimings& timings = ChannelTimings());
    // Ends the reader before the notification queue goes; must not run on the reader thread.
    ~AutomationChannel();

    // The oldest queued notification text, or empty when none came in time; negative waits
    // without limit.
    std::wstring WaitForNotification(int timeoutMs);
    static void OnPipeMessage(void* context, const std::wstring& text);
    void DispatchNotification(const std::wstring& text);

    CommandResult SendStart();
    CommandResult SendStatus(HostStatus& status);
    CommandResult SendShutdown();
    CommandResult SendScan();
    CommandResult SendGetAdapterList(std::wstring& list);
    CommandResult SendGetAdapterInfo(const std::wstring& adapterId, const std::wstring& item, std::wstring& value);
    CommandResult SendConnect(const std::wstring& adapterId);
    CommandResult SendDisconnect(int timeoutMs);

    bool IsStarted() const;
    const std::wstring& SessionId() const;

private:
    // Says whether a notification decides the command waiting in its rounds, and with which result.
    using NotificationDecider = bool (*)(const AutomationMessage& notification, CommandResult* result);

    class ExchangeTurn;

    // Under the exchange turn: empties `notifications_` when asked, writes `request` and waits
    // for the answer. False when the request could not be written.
    bool Transact(const std::wstring& request, int responseTimeoutMs, bool clearNotifications, std::wstring* answer);
    // Writes the request and reads its RESPONSE; RE_SUCCESS leaves the RESPONSE in `response`.
    CommandResult ExchangeRequest(const AutomationMessage& request, int responseTimeoutMs,
                                  bool clearNotifications, AutomationMessage* response);
    // Up to two notification rounds of `roundMs` each.
    CommandResult AwaitDecision(int roundMs, NotificationDecider decide, CommandResult afterRounds);
    // ExchangeRequest followed by the rounds, for the commands that end on a notification.
    CommandResult RunNotifiedCommand(const AutomationMessage& request, int responseTimeoutMs, int roundMs,
                                     NotificationDecider decide, CommandResult afterRounds);
    void ClearNotifications();

    std::deque<std::wstring> notifications_;  // newest at the front
    CriticalSection notificationLock_;
    ChannelEventCallback eventCallback_;
    void* eventContext_;
    std::wstring sessionId_;
    std::atomic<bool> started_{false};

    // One request with its RESPONSE at a time, so that two threads never take each other's
    // response. Claimed for one short step and polled, like the writer's wait.
    CriticalSection exchangeLock_;
    bool exchangeBusy_ = false;
};
