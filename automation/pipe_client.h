// The transport to the Kova application: a named-pipe client in message read mode with one
// reader thread that hands notification messages to a callback and queues everything else as
// responses.
#pragma once

#include <windows.h>

#include <deque>
#include <string>

#include "automation/channel_timings.h"
#include "base/critical_section.h"

using PipeMessageCallback = void (*)(void* context, const std::wstring& text);

class PipeClient {
public:
    explicit PipeClient(const ChannelTimings& timings = ChannelTimings());
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    // Connects to "\\.\pipe\<pipeName>" and starts the reader thread.
    bool Open(const std::wstring& pipeName, PipeMessageCallback callback, void* context, DWORD waitTimeoutMs);
    void Close();
    bool Write(const std::wstring& text);
    // The oldest queued response, or "Timed out waiting for response", or "Pipe disconnected
    // while waiting for response", or an empty string when no pipe is open.
    std::wstring WaitForResponse(int timeoutMs);

    // Only while no pipe is open.
    void SetTimings(const ChannelTimings& timings);

    // When set (a full executable path), Open accepts only a pipe served by that executable.
    void SetExpectedServer(const std::wstring& executablePath);

    const ChannelTimings& Timings() const { return timings_; }

private:
    ChannelTimings timings_;
};
