// The session with the Kova application: the pipe transport plus the session id, the queue of
// notifications that commands wait for, the owner's event callback, and the eight commands.
#pragma once

#include <windows.h>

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
    std::wstring sessionId_;
    bool started_ = false;
};
