// A message-only window owned by the test's thread that records every message in the
// 0x9000 to 0x9008 range posted to it, and one more message of the test's choice (works
// without a display).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct PostedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::wstring text;  // the automation string in lParam, for the messages that carry one
};

// A message and its wParam (for the component's outcomes, the reason).
using Outcome = std::pair<UINT, WPARAM>;

// Pumps the calling thread's messages until `done` holds or `timeoutMs` passed; returns done().
bool PumpThreadMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs);

class MessageWindow {
public:
    MessageWindow();
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND Handle() const { return window_; }
    // Records `message` too (one that the component posts when asked to).
    void AlsoRecord(UINT message) { extra_ = message; }
    ULONG HandleAsULong() const { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window_)); }
    void Destroy();

    // Pumps the thread's messages until `done` holds or `timeoutMs` passed; returns `done()`.
    bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
    // Pumps until `holds()`, looking again every millisecond: for a state that no message
    // announces (a probe of the object's). Returns `holds()`.
    bool PumpUntilState(const std::function<bool()>& holds, DWORD timeoutMs = 10000);
    // Pumps until a message `message` has arrived (counting from the start), or the time-out.
    bool WaitFor(UINT message, DWORD timeoutMs = 10000);
    // Pumps for `milliseconds`, gathering whatever arrives; 0 takes what is queued already.
    void PumpFor(DWORD milliseconds);
    // Takes what is in the queue now, without waiting: what was posted before this call.
    void PumpQueued();

    const std::vector<PostedMessage>& Messages() const { return messages_; }
    size_t Count(UINT message) const;
    const PostedMessage* Last(UINT message) const;
    // The messages in arrival order: their codes, and their codes with their wParam.
    std::vector<UINT> Sequence() const;
    std::vector<Outcome> Outcomes() const;
    void Clear() { messages_.clear(); }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    UINT extra_ = 0;
    std::vector<PostedMessage> messages_;
};
