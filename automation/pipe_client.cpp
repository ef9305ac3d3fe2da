#include "automation/pipe_client.h"

#include <cwchar>
#include <new>
#include <utility>

#include "automation/pipe_server_identity.h"
#include "base/escaped_text.h"
#include "base/ascii_case.h"
#include "base/format_text.h"
#include "base/module_thread.h"

namespace {

const wchar_t kPipePathPrefix[] = L"\\\\.\\pipe\\";

// One pipe message read in one go: 512 UTF-16 units, of which at most 511 are kept.
const DWORD kReadBufferBytes = 1024;
const size_t kReadBufferUnits = kReadBufferBytes / sizeof(wchar_t);
const size_t kMaxMessageUnits = kReadBufferUnits - 1;

// A pipe that fails this many reads in a row (with no message between) can no longer be read:
// the session ends as if the pipe had broken, rather than spinning on the error.
const int kReadFailureLimit = 8;

// While the pipe does not exist yet, how often to look for it again. Nothing signals that a
// pipe was created, so this is the one wait that looks rather than being woken.
const DWORD kPipeProbeMs = 1;

}  // namespace

struct PipeClient::ReaderStart {
    PipeClient* client;
    SharedPipe pipe;
    std::shared_ptr<PipeSession> session;
};

PipeClient::PipeClient(const ChannelTimings& timings)
    : timings_(timings),
      threadStarter_(&CreateModuleThread),
      session_(std::make_shared<PipeSession>(kNoTraceSession, false)) {}

PipeClient::~PipeClient() {
    Close();
    ReapFinishedReader();
}

bool PipeClient::IsOpen() const {
    AutoLock lock(handleLock_);
    return pipe_ != nullptr;
}

std::shared_ptr<PipeSession> PipeClient::CurrentSession() const {
    AutoLock lock(handleLock_);
    return session_;
}

TraceSession PipeClient::SessionNumber() const { return openSessionNumber_.load(); }

bool PipeClient::IsOnReaderThread() const { return readerThreadId_.load() == ::GetCurrentThreadId(); }

// A reader that ended by itself after a disconnection still has its handle here; it is gone
// from the pipe and about to leave, so waiting for it is short.
void PipeClient::ReapFinishedReader() {
    if (IsOnReaderThread()) return;
    UniqueHandle thread;
    {
        AutoLock lock(handleLock_);
        thread = std::move(readerThread_);
    }
    if (!thread.IsValid()) return;
    ::WaitForSingleObject(thread.Get(), INFINITE);
    readerThreadId_ = 0;
}

void PipeClient::SetTimings(const ChannelTimings& timings) {
    if (IsOpen()) return;
    timings_ = timings;
}

void PipeClient::SetThreadStarter(ThreadStarter starter) {
    if (IsOpen() || !starter) return;
    threadStarter_ = starter;
}

void PipeClient::SetSessionEndCallback(SessionEndCallback callback, void* context) {
    if (IsOpen()) return;
    sessionEndCallback_ = callback;
    sessionEndContext_ = context;
}

void PipeClient::SetExpectedServer(const std::wstring& executablePath) {
    AutoLock lock(handleLock_);
    expectedServer_ = executablePath;
}

// Six attempt slots, each a WaitNamedPipeW and, when it fails, a pause. While the pipe does not
// exist at all (the application is still starting) the slot looks for it again every few
// milliseconds during its pause, so the pipe is opened as soon as it exists; the total
// patience is the same.
bool PipeClient::WaitForPipe(const std::wstring& fullName, DWORD waitTimeoutMs, std::wstring* cause) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < timings_.pipeWaitAttempts; ++attempt) {
        if (::WaitNamedPipeW(fullName.c_str(), waitTimeoutMs)) return true;
        error = ::GetLastError();
        const Deadline pause = Deadline::After(static_cast<int>(timings_.pipeRetrySleepMs));
        while (error == ERROR_FILE_NOT_FOUND && !pause.HasPassed()) {
            const DWORD left = pause.Remaining();
            ::Sleep(left < kPipeProbeMs ? left : kPipeProbeMs);
            if (::WaitNamedPipeW(fullName.c_str(), waitTimeoutMs)) return true;
            error = ::GetLastError();
        }
        ::Sleep(pause.Remaining());
    }
    *cause = FormatText(L"WaitNamedPipeW(%ls) failed with error %lu in %d attempts", fullName.c_str(), error,
                        timings_.pipeWaitAttempts);
    return false;
}

bool PipeClient::Open(const std::wstring& pipeName, PipeMessageCallback callback, void* context,
                      DWORD waitTimeoutMs, std::wstring* cause) {
    std::wstring ignored;
    if (!cause) cause = &ignored;
    if (pipeName.empty()) {
        *cause = L"no pipe name to open";
        return false;
    }
    if (IsOpen()) {
        *cause = L"a pipe is open already";
        return false;
    }
    ReapFinishedReader();

    const std::wstring fullName = kPipePathPrefix + pipeName;
    if (!WaitForPipe(fullName, waitTimeoutMs, cause)) return false;

    // Identification only: the server may learn who we are but cannot act as us.
    auto pipe = std::make_shared<UniqueHandle>(
        ::CreateFileW(fullName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe->IsValid()) {
        *cause = FormatText(L"CreateFileW(%ls) failed with error %lu", fullName.c_str(), ::GetLastError());
        return false;
    }

    std::wstring expectedServer;
    {
        AutoLock lock(handleLock_);
        expectedServer = expectedServer_;
    }
    std::wstring served;
    if (!expectedServer.empty() && !IsPipeServedBy(pipe->Get(), expectedServer, &served)) {
        *cause = FormatText(L"%ls is served by \"%ls\", not by the application \"%ls\"", fullName.c_str(),
                            served.empty() ? L"(unknown)" : served.c_str(), expectedServer.c_str());
        return false;
    }

    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(pipe->Get(), &mode, nullptr, nullptr)) {
        *cause = FormatText(L"SetNamedPipeHandleState(%ls, message mode) failed with error %lu", fullName.c_str(),
                         ::GetLastError());
        return false;
    }

    auto session = std::make_shared<PipeSession>(TakeTraceSessionNumber(), true);
    if (!session->IsUsable()) {
        *cause = FormatText(L"CreateEventW failed with error %lu", ::GetLastError());
        return false;
    }
    messageCallback_ = callback;
    messageContext_ = context;
    auto* start = new (std::nothrow) ReaderStart{this, pipe, session};
    if (!start) {
        *cause = L"no memory for the reader thread";
        return false;
    }
    // The thread's handle is stored in the same step as the pipe, so a Close from another
    // thread always finds both.
    AutoLock lock(handleLock_);
    if (pipe_) {  // another thread opened meanwhile
        delete start;
        *cause = L"a pipe is open already";
        return false;
    }
    HANDLE thread = threadStarter_(&PipeClient::ReaderThreadProc, start);
    if (!thread) {
        *cause = FormatText(L"CreateThread for the pipe reader failed with error %lu", ::GetLastError());
        delete start;
        return false;
    }
    pipe_ = std::move(pipe);
    session_ = std::move(session);
    openSessionNumber_ = session_->Number();
    readerThread_.Reset(thread);
    return true;
}

void PipeClient::Close() {
    SharedPipe pipe;
    std::shared_ptr<PipeSession> session;
    UniqueHandle thread;
    const bool onReader = IsOnReaderThread();
    {
        AutoLock lock(handleLock_);
        pipe = std::move(pipe_);
        session = session_;
        openSessionNumber_ = kNoTraceSession;
        // From a message callback the reader cannot be waited for; it leaves once the callback
        // returns, and its handle stays for the next Open or the destructor to collect.
        if (!onReader) thread = std::move(readerThread_);
    }
    // Ending the session wakes every wait on it: the reader cancels its read and leaves, a
    // pending write is cancelled by its writer, and commands return.
    session->End(false);
    if (thread.IsValid()) {
        ::WaitForSingleObject(thread.Get(), INFINITE);
        readerThreadId_ = 0;
    }
}

DWORD WINAPI PipeClient::ReaderThreadProc(void* param) {
    ReaderStart* start = static_cast<ReaderStart*>(param);
    PipeClient* client = start->client;
    SharedPipe pipe = std::move(start->pipe);
    std::shared_ptr<PipeSession> session = std::move(start->session);
    delete start;
    client->readerThreadId_ = ::GetCurrentThreadId();
    try {
        client->ReadLoop(pipe, session);
    } catch (const std::bad_alloc&) {
        // A reader that cannot keep a message cannot go on: the session ends, as for a pipe
        // that can no longer be read.
        client->EndByApplication(pipe, session, L"the pipe reader ran out of memory");
    }
    return 0;
}

void PipeClient::ReadLoop(const SharedPipe& pipe, const std::shared_ptr<PipeSession>& session) {
    UniqueHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event.IsValid()) {
        EndByApplication(pipe, session,
                         FormatText(L"CreateEventW for the pipe reader failed with error %lu", ::GetLastError()).c_str());
        return;
    }
    std::wstring cause;
    wchar_t buffer[kReadBufferUnits];
    int failuresInARow = 0;
    DWORD lastError = ERROR_SUCCESS;
    // After a message too long for the buffer, the reads that follow bring its remainder, which
    // is dropped with its start rather than taken for a message of its own.
    bool inOversizedMessage = false;
    const HANDLE waits[] = {event.Get(), session->EndedEvent()};

    for (;;) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event.Get();
        DWORD bytes = 0;
        DWORD error = ERROR_SUCCESS;
        const BOOL done = ::ReadFile(pipe->Get(), buffer, kReadBufferBytes, nullptr, &overlapped);
        if (!done) error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE) {
            cause = L"the application closed the pipe (ReadFile: error 109)";
            break;
        }
        if (done) {
            // A message that was there already: no wait needed.
            error = ::GetOverlappedResult(pipe->Get(), &overlapped, &bytes, FALSE) ? ERROR_SUCCESS : ::GetLastError();
        } else if (error == ERROR_IO_PENDING) {
            if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                // Our own Close: the pending read goes, and so does the reader.
                ::CancelIoEx(pipe->Get(), &overlapped);
                ::GetOverlappedResult(pipe->Get(), &overlapped, &bytes, TRUE);
                return;
            }
            error = ::GetOverlappedResult(pipe->Get(), &overlapped, &bytes, FALSE) ? ERROR_SUCCESS : ::GetLastError();
        }

        if (error == ERROR_SUCCESS) {
            if (bytes == 0) {
                cause = L"the application sent an empty message, which ends the session";
                break;
            }
            failuresInARow = 0;
            if (inOversizedMessage) {
                inOversizedMessage = false;
            } else {
                size_t units = bytes / sizeof(wchar_t);
                if (units > kMaxMessageUnits) units = kMaxMessageUnits;
                buffer[units] = L'\0';
                std::wstring text(buffer, ::wcsnlen(buffer, units));
                if (!text.empty()) RouteMessage(*session, text);
            }
        } else if (error == ERROR_MORE_DATA) {
            failuresInARow = 0;
            if (!inOversizedMessage) {
                // A RESPONSE that does not fit cannot be read, but its waiter need not sit out
                // its time-out: the exchange has failed now.
                const std::wstring start(buffer, kReadBufferUnits);
                if (StartsWithIgnoringAsciiCase(start, L"RESPONSE")) {
                    KOVA_TRACE_DEBUG(session->Number(), L"received a RESPONSE longer than %lu bytes",
                                     kReadBufferBytes);
                    session->PushResponse(ReceivedResponse{std::wstring(), true});
                }
            }
            inOversizedMessage = true;
        } else {
            if (session->HasEnded()) return;
            lastError = error;
            if (++failuresInARow >= kReadFailureLimit) {
                cause = FormatText(L"ReadFile on the pipe failed %d times in a row, last with error %lu",
                                   kReadFailureLimit, lastError);
                break;
            }
        }
        if (session->HasEnded()) return;
    }
    EndByApplication(pipe, session, cause.c_str());
}

// The application closed its end, or the pipe can no longer be read: the session is over for
// everyone who waits on it, and the owner hears of it.
void PipeClient::EndByApplication(const SharedPipe& pipe, const std::shared_ptr<PipeSession>& session,
                                  const wchar_t* cause) {
    {
        AutoLock lock(handleLock_);
        if (pipe_ == pipe) {
            pipe_.reset();
            openSessionNumber_ = kNoTraceSession;
        }
    }
    if (!session->End(true)) return;  // our own Close came first
    KOVA_TRACE_DEBUG(session->Number(), L"session ended by the application: %ls", cause);
    if (sessionEndCallback_) sessionEndCallback_(sessionEndContext_, session->Number(), cause);
}

void PipeClient::RouteMessage(PipeSession& session, const std::wstring& text) {
    KOVA_TRACE_DEBUG(session.Number(), L"received %ls", QuotedForLog(text).c_str());
    if (StartsWithIgnoringAsciiCase(text, L"NOTIFY_")) {
        if (messageCallback_) messageCallback_(messageContext_, text);
        return;
    }
    session.PushResponse(ReceivedResponse{text, false});
}

bool PipeClient::Write(const std::wstring& text, int timeoutMs) {
    const std::shared_ptr<PipeSession> session = CurrentSession();
    if (!session->HasPipe()) return false;
    // Nothing here knows how late an answer may come: it is owed for as long as the session lasts.
    const PipeSession::OwedId owed = session->Owe(text.substr(0, text.find(L':')), AnswerKind::kAny, -1, false);
    std::wstring cause;
    bool reached = false;
    const bool written = Write(session, text, Deadline::After(timeoutMs), ExchangeRole::kOrdinary, &cause, &reached);
    if (!written) {
        if (reached) {
            session->GiveUp(owed);
        } else {
            session->Forget(owed);
        }
    }
    return written;
}

bool PipeClient::Write(const std::shared_ptr<PipeSession>& session, const std::wstring& text, const Deadline& deadline,
                       ExchangeRole role, std::wstring* cause, bool* reached) {
    bool ignored = false;
    if (!reached) reached = &ignored;
    *reached = false;
    SharedPipe pipe;
    {
        AutoLock lock(handleLock_);
        if (session_ == session) pipe = pipe_;
    }
    if (!pipe) {
        *cause = session->HasPipe() ? L"the session has ended" : L"no pipe is open to write to";
        return false;
    }
    if (session->Stops(role)) {
        *cause = session->HasEnded() ? L"the session ended before the request was written"
                                     : L"the session was closing before the request was written";
        return false;
    }

    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.IsValid()) {
        *cause = FormatText(L"CreateEventW for a write failed with error %lu", ::GetLastError());
        return false;
    }
    KOVA_TRACE_DEBUG(session->Number(), L"sending %ls", QuotedForLog(text).c_str());
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event.Get();
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    BOOL written;
    DWORD error = ERROR_SUCCESS;
    {
        AutoLock lock(writeLock_);
        written = ::WriteFile(pipe->Get(), text.data(), bytes, nullptr, &overlapped);
        if (!written) error = ::GetLastError();
    }
    if (!written && error != ERROR_IO_PENDING) {
        *cause = FormatText(L"WriteFile on the pipe failed with error %lu", error);
        return false;
    }
    // Completed at once or pending: wait for it, for the end of the session (or for an ordinary
    // command, its close; an adopted one goes on through the close), or for the deadline.
    DWORD woken = WAIT_OBJECT_0;
    for (;;) {
        const HANDLE waits[] = {event.Get(), session->StopEvent(role)};
        woken = ::WaitForMultipleObjects(2, waits, FALSE, session->Bound(role, deadline, false, 0).Remaining());
        if (woken == WAIT_OBJECT_0 + 1 && !session->Stops(role)) continue;  // adopted as the session closes
        break;
    }
    if (woken != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe->Get(), &overlapped);
        if (woken == WAIT_OBJECT_0 + 1) {
            *cause = session->HasEnded() ? L"the session ended while the request was being written"
                                         : L"the session began to close while the request was being written";
        } else {
            *cause = L"the write of the request did not complete in time; it was cancelled";
        }
        DWORD done = 0;
        // The cancelled write must be over before its OVERLAPPED goes. One that completed after
        // all has reached the application, whose answer is then owed: the caller has given up.
        const BOOL completed = ::GetOverlappedResult(pipe->Get(), &overlapped, &done, TRUE);
        *reached = completed && done > 0;
        return false;
    }
    DWORD done = 0;
    if (!::GetOverlappedResult(pipe->Get(), &overlapped, &done, FALSE)) {
        *cause = FormatText(L"WriteFile on the pipe failed with error %lu", ::GetLastError());
        return false;
    }
    if (done != bytes) {
        *cause = FormatText(L"WriteFile wrote %lu of %lu bytes", done, bytes);
        *reached = done > 0;
        return false;
    }
    return true;
}

ResponseWait PipeClient::WaitForResponse(int timeoutMs) {
    ResponseWait wait;
    const std::shared_ptr<PipeSession> session = CurrentSession();
    // A session that has ended still hands out what it received before its end.
    if (!session->HasPipe()) return wait;
    const Deadline deadline = Deadline::After(timeoutMs);
    const PipeSession::OwedId owed = session->ClaimOldest();
    if (owed == 0) {
        // Nothing is owed, so nothing can come: the wait lasts its time, or until the end.
        ::WaitForSingleObject(session->EndedEvent(), deadline.Remaining());
        wait.status = session->HasEnded() ? ResponseStatus::kEnded : ResponseStatus::kTimedOut;
        return wait;
    }
    ReceivedResponse response;
    switch (session->WaitForAnswer(owed, deadline, ExchangeRole::kOrdinary, &response)) {
    case WaitResult::kArrived:
        wait.status = response.oversized ? ResponseStatus::kOversized : ResponseStatus::kResponse;
        wait.text = std::move(response.text);
        break;
    case WaitResult::kTimedOut:
    case WaitResult::kAnswerOwed: wait.status = ResponseStatus::kTimedOut; break;
    case WaitResult::kEnded: wait.status = ResponseStatus::kEnded; break;
    }
    return wait;
}
