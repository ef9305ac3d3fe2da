// The transport to the Kova application: a named-pipe client in message read mode with one
// reader thread that hands notification messages to a callback and keeps everything else as
// responses of the current session (automation/pipe_session.h). Every wait wakes on what it
// waits for, or at once when the session ends; no thread wakes while nothing happens.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "automation/channel_timings.h"
#include "automation/pipe_server_identity.h"
#include "automation/pipe_session.h"
#include "base/critical_section.h"
#include "base/unique_resource.h"

// The cause of an Open that found the pipe taken by another client.
extern const wchar_t kAnotherClientCause[];

using PipeMessageCallback = void (*)(void* context, const std::wstring& text);
// Called on the reader thread, with no lock held, when the application ended the session (the
// pipe broke or can no longer be read), with the cause; never for a session that our own Close
// ended.
using SessionEndCallback = void (*)(void* context, TraceSession session, const wchar_t* cause);

// Starts a thread as CreateModuleThread does (the default); tests replace it to see a start fail.
using ThreadStarter = HANDLE (*)(LPTHREAD_START_ROUTINE proc, void* param);

// What a response wait brought.
enum class ResponseStatus {
    kResponse,   // `text` is the oldest response
    kTimedOut,   // none came within the time-out
    kEnded,      // the session ended first
    kNoPipe,     // no pipe was open; nothing was waited for
    kOversized,  // a RESPONSE too long for the read buffer came: the exchange failed
};

struct ResponseWait {
    ResponseStatus status = ResponseStatus::kNoPipe;
    std::wstring text;
};

class PipeClient {
public:
    explicit PipeClient(const ChannelTimings& timings = ChannelTimings());
    // Closes the pipe and waits for the reader thread, so that the reader never runs on a freed
    // object. Must not run on the reader thread (that is, not from a message callback).
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    // Connects to "\\.\pipe\<pipeName>" as soon as it can be opened, begins a new session and
    // starts the reader thread. A pipe that does not exist yet is looked for during all the
    // attempts' pauses of the timings; one that exists but is taken by another client is given
    // up at once when the expected server's process has ended, else after `waitTimeoutMs`; a
    // process expected that ends before its pipe exists ends the wait too. On failure `cause`
    // (may be null) says why.
    bool Open(const std::wstring& pipeName, PipeMessageCallback callback, void* context, DWORD waitTimeoutMs,
              std::wstring* cause = nullptr);
    // Ends the session, closes the pipe and waits for the reader to leave (from the reader's
    // own callback it cannot wait; the reader then leaves when the callback returns).
    void Close();
    // Sends one message, whose answer is owed from then on (automation/pipe_session.h); true
    // when the whole message was written within `timeoutMs` (negative: as long as the session
    // lasts). A write still pending then is cancelled.
    bool Write(const std::wstring& text, int timeoutMs = -1);
    // The answer to the oldest written message that nobody waits for yet, or why there is none.
    ResponseWait WaitForResponse(int timeoutMs);
    // Writes within `session` only, up to `deadline`, for a command of `role` (an ordinary one
    // stops when the session begins to close): when it is not the open session, nothing is
    // written. On failure `cause` says why, and `reached` whether the message may have reached
    // the application all the same (a write that completed as it was given up).
    bool Write(const std::shared_ptr<PipeSession>& session, const std::wstring& text, const Deadline& deadline,
               ExchangeRole role, std::wstring* cause, bool* reached = nullptr);

    // Only while no pipe is open; ignored otherwise.
    void SetTimings(const ChannelTimings& timings);
    // When set (a full executable path), Open accepts only a pipe that this very process serves
    // (automation/pipe_server_identity.h), and the next Open watches the process while it waits
    // for the pipe (the handle is duplicated here and closed as that Open ends).
    void SetExpectedServer(const ExpectedServer& expected);
    // Only while no pipe is open; ignored otherwise.
    void SetThreadStarter(ThreadStarter starter);
    // Only while no pipe is open; ignored otherwise.
    void SetSessionEndCallback(SessionEndCallback callback, void* context);

    const ChannelTimings& Timings() const { return timings_; }
    bool IsOpen() const;
    // The session of the open pipe, or the last one (ended) when none is open; never null.
    std::shared_ptr<PipeSession> CurrentSession() const;
    // The trace number of the open session; kNoTraceSession while none is open.
    TraceSession SessionNumber() const;

private:
    using SharedPipe = std::shared_ptr<UniqueHandle>;
    struct ReaderStart;

    static DWORD WINAPI ReaderThreadProc(void* param);
    void ReadLoop(const SharedPipe& pipe, const std::shared_ptr<PipeSession>& session);
    void RouteMessage(PipeSession& session, const std::wstring& text);
    void EndByApplication(const SharedPipe& pipe, const std::shared_ptr<PipeSession>& session, const wchar_t* cause);
    bool IsOnReaderThread() const;
    void ReapFinishedReader();
    std::shared_ptr<UniqueHandle> ConnectToPipe(const std::wstring& fullName, DWORD busyGraceMs, std::wstring* cause);

    ChannelTimings timings_;
    ThreadStarter threadStarter_;

    // Guards pipe_, session_, readerThread_, expectedServer_ and expectedProcess_ (each touched
    // for one short step).
    mutable CriticalSection handleLock_;
    SharedPipe pipe_;
    std::shared_ptr<PipeSession> session_;
    // Kept after a disconnection until the next Open, Close or destruction, which wait for the
    // thread to leave before closing it.
    UniqueHandle readerThread_;
    std::atomic<DWORD> readerThreadId_{0};
    // The open session's number, readable without a lock (the owner's trace lines read it
    // under locks of their own).
    std::atomic<TraceSession> openSessionNumber_{kNoTraceSession};
    ExpectedServer expectedServer_;  // its `process` unused: expectedProcess_ is ours
    UniqueHandle expectedProcess_;

    CriticalSection writeLock_;

    PipeMessageCallback messageCallback_ = nullptr;
    void* messageContext_ = nullptr;
    SessionEndCallback sessionEndCallback_ = nullptr;
    void* sessionEndContext_ = nullptr;
};
