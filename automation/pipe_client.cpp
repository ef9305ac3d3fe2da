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

// While the pipe cannot be opened yet, how often to look for it again: without a pause for the
// first moments after the launch, in which an application usually starts, then every
// millisecond.
const int kEagerProbeMs = 200;
const DWORD kPipeProbeMs = 1;

}  // namespace

const wchar_t kAnotherClientCause[] =
    L"another program is using the Kova application's automation session; the application serves one client at a "
    L"time";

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

void PipeClient::SetExpectedServer(const ExpectedServer& expected) {
    // A handle of our own to watch, for as long as the expectation lasts.
    HANDLE watched = nullptr;
    if (expected.process &&
        !::DuplicateHandle(::GetCurrentProcess(), expected.process, ::GetCurrentProcess(), &watched,
                           SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
        watched = nullptr;
    }
    AutoLock lock(handleLock_);
    expectedServer_ = expected;
    expectedServer_.process = nullptr;
    expectedProcess_.Reset(watched);
}

// Looks for the pipe every few milliseconds until it can be opened, and watches the process
// that should serve it meanwhile (nothing signals that a pipe was created, so this is the one
// wait that looks rather than being woken). A pipe that does not exist yet belongs to an
// application still starting: it has the patience of all the attempts' pauses. A pipe that
// exists but is taken by another client (ERROR_PIPE_BUSY: the application's one instance
// serves someone else) is not waited for: at once when the process started has ended, and
// otherwise after `busyGraceMs` (the instance of an earlier session may still be closing).
PipeClient::SharedPipe PipeClient::ConnectToPipe(const std::wstring& fullName, DWORD busyGraceMs,
                                                 std::wstring* cause) {
    HANDLE watched = nullptr;
    DWORD watchedId = 0;
    {
        AutoLock lock(handleLock_);
        watched = expectedProcess_.Get();  // closed by SetExpectedServer and at the end of Open only
        watchedId = expectedServer_.processId;
    }
    const Deadline patience = Deadline::After(timings_.pipeWaitAttempts * static_cast<int>(timings_.pipeRetrySleepMs));
    const Deadline eager = Deadline::After(kEagerProbeMs);
    Deadline busyUntil;
    bool busySeen = false;
    for (;;) {
        // Identification only: the server may learn who we are but cannot act as us.
        UniqueHandle opened(::CreateFileW(fullName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                          nullptr));
        if (opened.IsValid()) return std::make_shared<UniqueHandle>(std::move(opened));
        const DWORD error = ::GetLastError();
        DWORD exitCode = STILL_ACTIVE;
        const bool ended = watched && ::WaitForSingleObject(watched, 0) == WAIT_OBJECT_0 &&
                           ::GetExitCodeProcess(watched, &exitCode);
        if (error == ERROR_PIPE_BUSY) {
            if (!busySeen) busyUntil = Deadline::After(static_cast<int>(busyGraceMs));
            busySeen = true;
            if (ended || busyUntil.HasPassed()) {
                *cause = FormatText(L"%ls: %ls is taken by another client", kAnotherClientCause, fullName.c_str());
                if (ended) {
                    *cause += FormatText(L", and the application started (process %lu) ended with exit code %lu",
                                         watchedId, exitCode);
                }
                return nullptr;
            }
        } else if (error == ERROR_FILE_NOT_FOUND) {
            busySeen = false;
            if (ended) {
                *cause = FormatText(L"the Kova application (process %lu) ended with exit code %lu, and nothing serves %ls",
                                    watchedId, exitCode, fullName.c_str());
                return nullptr;
            }
            if (patience.HasPassed()) {
                *cause = FormatText(L"%ls did not appear within %d ms", fullName.c_str(),
                                    timings_.pipeWaitAttempts * static_cast<int>(timings_.pipeRetrySleepMs));
                return nullptr;
            }
        } else {
            *cause = FormatText(L"CreateFileW(%ls) failed with error %lu", fullName.c_str(), error);
            return nullptr;
        }
        // At first the pipe is looked for again at once, only yielding the processor: the
        // application is found the moment it serves, where a pause would find it up to a timer
        // tick late (15.6 ms on Windows) and, under Wine, was measured to delay the
        // application's own start by about 10 ms. Later, every millisecond (a tick on Windows),
        // with a pause that ends early when the process ends.
        if (!eager.HasPassed()) {
            ::SwitchToThread();
        } else if (watched) {
            ::WaitForSingleObject(watched, kPipeProbeMs);
        } else {
            ::Sleep(kPipeProbeMs);
        }
    }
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
    const SharedPipe pipe = ConnectToPipe(fullName, waitTimeoutMs, cause);
    ExpectedServer expected;
    {
        // The process is watched only while its pipe is waited for.
        AutoLock lock(handleLock_);
        expectedProcess_.Reset();
        expected = expectedServer_;
    }
    if (!pipe) return false;

    std::wstring refusal;
    if (!expected.executablePath.empty() && !CheckPipeServer(pipe->Get(), expected, &refusal)) {
        *cause = fullName + L" is " + refusal;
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
                    session->PushResponse(ReceivedResponse{std::wstring(), true, false, {}});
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
    session.PushResponse(ReceivedResponse{text, false, false, {}});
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
