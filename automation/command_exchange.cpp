// The exchange that every command shares: one request, its RESPONSE, and for the commands whose
// outcome comes later, up to two rounds of waiting for the deciding notification.
#include "automation/automation_channel.h"

// The protocol carries no request number, so a RESPONSE belongs to whoever waits when it comes.
// Holding the turn from the write through the response wait keeps another thread from writing
// in between, emptying the queue and taking this request's RESPONSE. The turn is claimed for one
// short step under the lock and polled, so no lock is held while waiting.
class AutomationChannel::ExchangeTurn {
public:
    explicit ExchangeTurn(AutomationChannel& channel) : channel_(channel) {
        for (;;) {
            {
                AutoLock lock(channel_.exchangeLock_);
                if (!channel_.exchangeBusy_) {
                    channel_.exchangeBusy_ = true;
                    return;
                }
            }
            ::Sleep(static_cast<DWORD>(channel_.Timings().writerPollMs));
        }
    }
    ~ExchangeTurn() {
        AutoLock lock(channel_.exchangeLock_);
        channel_.exchangeBusy_ = false;
    }
    ExchangeTurn(const ExchangeTurn&) = delete;
    ExchangeTurn& operator=(const ExchangeTurn&) = delete;

private:
    AutomationChannel& channel_;
};

bool AutomationChannel::Transact(const std::wstring& request, int responseTimeoutMs, bool clearNotifications,
                                 std::wstring* answer) {
    ExchangeTurn turn(*this);
    // Only notifications that come after the request count for it.
    if (clearNotifications) ClearNotifications();
    if (!Write(request)) return false;
    *answer = WaitForResponse(responseTimeoutMs);
    return true;
}

CommandResult AutomationChannel::ExchangeRequest(const AutomationMessage& request, int responseTimeoutMs,
                                                 bool clearNotifications, AutomationMessage* response) {
    std::wstring answer;
    if (!Transact(request.Serialize(), responseTimeoutMs, clearNotifications, &answer)) return CR_NO_RESPONSE;
    // A time-out, a disconnection or a closed pipe gives a text that is no message.
    *response = AutomationMessage(answer);
    if (!response->IsValid() || response->GetType() != MT_RESPONSE) return CR_NO_RESPONSE;
    if (response->GetSeverity() != SEV_SUCCESS) {
        const ResponseError error = response->GetError();
        // A failure that names no error is still a failure.
        return error == RE_SUCCESS ? static_cast<CommandResult>(CR_OPERATION_FAILED) : error;
    }
    return RE_SUCCESS;
}

CommandResult AutomationChannel::AwaitDecision(int roundMs, NotificationDecider decide, CommandResult afterRounds) {
    for (int round = 0; round < 2; ++round) {
        const std::wstring text = WaitForNotification(roundMs);
        if (text.empty()) continue;
        const AutomationMessage notification(text);
        if (!notification.IsValid() || notification.GetType() != MT_NOTIFY) return CR_NO_RESPONSE;
        CommandResult result;
        if (decide(notification, &result)) return result;
        // Any other kind uses the round up and is gone.
    }
    return afterRounds;
}

CommandResult AutomationChannel::RunNotifiedCommand(const AutomationMessage& request, int responseTimeoutMs,
                                                    int roundMs, NotificationDecider decide,
                                                    CommandResult afterRounds) {
    AutomationMessage response(MT_UNKNOWN);
    const CommandResult result = ExchangeRequest(request, responseTimeoutMs, true, &response);
    if (result != RE_SUCCESS) return result;
    return AwaitDecision(roundMs, decide, afterRounds);
}
