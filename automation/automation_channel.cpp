#include "automation/automation_channel.h"

const wchar_t kKovaCommandPipeName[] = L"KovaAppCommandPipe";

AutomationChannel::AutomationChannel(ChannelEventCallback callback, void* context, const ChannelTimings& timings)
    : PipeClient(timings),
      eventCallback_(callback),
      eventContext_(context),
      sessionId_(std::to_wstring(static_cast<int>(::GetCurrentProcessId()))) {}

AutomationChannel::~AutomationChannel() {
    // The reader files notifications into this object; it must be gone before they are.
    Close();
}

bool AutomationChannel::IsStarted() const { return started_; }

const std::wstring& AutomationChannel::SessionId() const { return sessionId_; }

std::wstring AutomationChannel::WaitForNotification(int timeoutMs) {
    const int pollMs = Timings().queuePollMs;
    for (int elapsed = 0;; elapsed += pollMs) {
        if (timeoutMs >= 0 && elapsed >= timeoutMs) return std::wstring();
        {
            AutoLock lock(notificationLock_);
            if (!notifications_.empty()) {
                std::wstring text = std::move(notifications_.back());
                notifications_.pop_back();
                return text;
            }
        }
        ::Sleep(static_cast<DWORD>(pollMs));
    }
}

void AutomationChannel::ClearNotifications() {
    AutoLock lock(notificationLock_);
    notifications_.clear();
}

void AutomationChannel::OnPipeMessage(void* context, const std::wstring& text) {
    static_cast<AutomationChannel*>(context)->DispatchNotification(text);
}

void AutomationChannel::DispatchNotification(const std::wstring& text) {
    const AutomationMessage message(text);
    const NotificationKind kind = message.GetNotification();
    const bool reported = message.IsValid() && (kind == NK_ADAPTER_DISCOVERED || kind == NK_CONNECTED ||
                                                kind == NK_CONNECTION_FAILED || kind == NK_DISCONNECTED);
    // The owner hears of a notification before a waiting command can take it from the queue:
    // a command that ends on it (Shutdown's DISCONNECT, say) then cannot run ahead of the
    // owner's handling of the same event.
    if (reported && eventCallback_) {
        if (kind == NK_ADAPTER_DISCOVERED) {
            const std::wstring adapterId = message.GetField(L"AdapterId");
            eventCallback_(eventContext_, kind, adapterId.c_str());
        } else {
            eventCallback_(eventContext_, kind, nullptr);
        }
    }
    // Discoveries are only reported: they never take up a command's notification round.
    if (!reported || kind != NK_ADAPTER_DISCOVERED) {
        AutoLock lock(notificationLock_);
        notifications_.push_front(text);
    }
}
