// The transport to the Kova application: a named-pipe client in message read mode with one
// reader thread that hands notification messages to a callback and queues everything else as
// responses.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "automation/channel_timings.h"
#include "base/critical_section.h"
#include "base/scoped_handle.h"

using PipeMessageCallback = void (*)(void* context, const std::wstring& text);

// Starts a thread as CreateModuleThread does (the default); tests replace it to see a start fail.
using ThreadStarter = HANDLE (*)(LPTHREAD_START_ROUTINE proc, void* param);

class PipeClient {
public:
    explicit PipeClient(const ChannelTimings& timings = ChannelTimings());
    // Closes the pipe and waits for the reader thread, so that the reader never runs on a freed
    // object. Must not run on the reader thread (that is, not from a message callback).
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    // Connects to "\\.\pipe\<pipeName>" and starts the reader thread.
    bool Open(const std::wstring& pipeName, PipeMessageCallback callback, void* context, DWORD waitTimeoutMs);
    // Marks the channel stopped, closes the pipe and waits for the reader to leave (from the
    // reader's own callback it cannot wait; the reader then leaves when the callback returns).
    void Close();
    // Sends one message; true when the whole message was written.
    bool Write(const std::wstring& text);
    // The oldest queued response, or "Timed out waiting for response", or "Pipe disconnected
    // while waiting for response", or an empty string when no pipe is open.
    std::wstring WaitForResponse(int timeoutMs);

    // Only while no pipe is open; ignored otherwise.
    void SetTimings(const ChannelTimings& timings);

    // When set (a full executable path), Open accepts only a pipe served by that executable.
    void SetExpectedServer(const std::wstring& executablePath);

    // Only while no pipe is open; ignored otherwise.
    void SetThreadStarter(ThreadStarter starter);

    const ChannelTimings& Timings() const { return timings_; }

    bool IsOpen() const;

private:
    // The pipe handle is shared by the reader and every write in flight; it is closed when the
    // last of them lets it go, so a handle is closed exactly once and never while in use.
    using SharedPipe = std::shared_ptr<ScopedHandle>;
    struct ReaderStart;

    static DWORD WINAPI ReaderThreadProc(void* param);
    void ReadLoop(const SharedPipe& pipe);
    void RouteMessage(const std::wstring& text);
    void EndSession(const SharedPipe& pipe);
    SharedPipe CurrentPipe();
    bool IsOnReaderThread() const;
    void ReapFinishedReader();

    ChannelTimings timings_;
    ThreadStarter threadStarter_;

    // Guards pipe_, readerThread_ and expectedServer_ (each touched for one short step).
    mutable CriticalSection handleLock_;
    SharedPipe pipe_;
    // Kept after a disconnection until the next Open, Close or destruction, which wait for the
    // thread to leave before closing it.
    ScopedHandle readerThread_;
    std::atomic<DWORD> readerThreadId_{0};
    std::wstring expectedServer_;

    std::atomic<bool> stopped_{false};
    std::atomic<bool> awaitingResponse_{false};

    std::deque<std::wstring> responses_;  // newest at the front
    CriticalSection responseLock_;
    CriticalSection writeLock_;

    PipeMessageCallback messageCallback_ = nullptr;
    void* messageContext_ = nullptr;
};
