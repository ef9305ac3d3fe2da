#include "automation/pipe_client.h"

#include <cwchar>
#include <new>
#include <utility>

#include "automation/pipe_server_identity.h"
#include "base/ascii_case.h"
#include "base/module_thread.h"

namespace {

const wchar_t kPipePathPrefix[] = L"\\\\.\\pipe\\";
const wchar_t kTimedOutText[] = L"Timed out waiting for response";
const wchar_t kDisconnectedText[] = L"Pipe disconnected while waiting for response";

// One pipe message read in one go: 512 UTF-16 units, of which at most 511 are kept.
const DWORD kReadBufferBytes = 1024;
const size_t kReadBufferUnits = kReadBufferBytes / sizeof(wchar_t);
const size_t kMaxMessageUnits = kReadBufferUnits - 1;

// A pipe that fails this many reads in a row (with no message between) can no longer be read:
// the session ends as if the pipe had broken, rather than spinning on the error.
const int kReadFailureLimit = 8;


}  // namespace

struct PipeClient::ReaderStart {
    PipeClient* client;
    SharedPipe pipe;
};

PipeClient::PipeClient(const ChannelTimings& timings) : timings_(timings), threadStarter_(&CreateModuleThread) {}

PipeClient::~PipeClient() {
    Close();
    ReapFinishedReader();
}

bool PipeClient::IsOpen() const {
    AutoLock lock(handleLock_);
    return pipe_ != nullptr;
}

PipeClient::SharedPipe PipeClient::CurrentPipe() {
    AutoLock lock(handleLock_);
    return pipe_;
}

bool PipeClient::IsOnReaderThread() const {
    return readerThreadId_.load() == ::GetCurrentThreadId();
}

// A reader that ended by itself after a disconnection still has its handle here; it is gone
// from the pipe and about to leave, so waiting for it is short.
void PipeClient::ReapFinishedReader() {
    if (IsOnReaderThread()) return;
    ScopedHandle thread;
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

void PipeClient::SetExpectedServer(const std::wstring& executablePath) {
    AutoLock lock(handleLock_);
    expectedServer_ = executablePath;
}

bool PipeClient::Open(const std::wstring& pipeName, PipeMessageCallback callback, void* context,
                      DWORD waitTimeoutMs) {
    if (pipeName.empty() || IsOpen()) return false;
    ReapFinishedReader();

    const std::wstring fullName = kPipePathPrefix + pipeName;
    bool available = false;
    for (int attempt = 0; attempt < timings_.pipeWaitAttempts && !available; ++attempt) {
        available = ::WaitNamedPipeW(fullName.c_str(), waitTimeoutMs) != FALSE;
        if (!available) ::Sleep(timings_.pipeRetrySleepMs);
    }
    if (!available) return false;

    // Identification only: the server may learn who we are but cannot act as us.
    auto pipe = std::make_shared<ScopedHandle>(
        ::CreateFileW(fullName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe->IsValid()) return false;

    std::wstring expectedServer;
    {
        AutoLock lock(handleLock_);
        expectedServer = expectedServer_;
    }
    if (!expectedServer.empty() && !IsPipeServedBy(pipe->Get(), expectedServer)) return false;

    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(pipe->Get(), &mode, nullptr, nullptr)) return false;

    messageCallback_ = callback;
    messageContext_ = context;
    stopped_ = false;
    auto* start = new (std::nothrow) ReaderStart{this, pipe};
    if (!start) return false;
    // The thread's handle is stored in the same step as the pipe, so a Close from another
    // thread always finds both.
    AutoLock lock(handleLock_);
    if (pipe_) {  // another thread opened meanwhile
        delete start;
        return false;
    }
    HANDLE thread = threadStarter_(&PipeClient::ReaderThreadProc, start);
    if (!thread) {
        delete start;
        stopped_ = true;
        return false;
    }
    pipe_ = std::move(pipe);
    readerThread_.Reset(thread);
    return true;
}

void PipeClient::Close() {
    stopped_ = true;
    SharedPipe pipe;
    ScopedHandle thread;
    const bool onReader = IsOnReaderThread();
    {
        AutoLock lock(handleLock_);
        pipe = std::move(pipe_);
        // From a message callback the reader cannot be waited for; it leaves once the callback
        // returns, and its handle stays for the next Open or the destructor to collect.
        if (!onReader) thread = std::move(readerThread_);
    }
    if (!thread.IsValid()) return;
    if (!pipe) {
        // The reader ended the session itself and is leaving.
        ::WaitForSingleObject(thread.Get(), INFINITE);
    } else {
        // Cancelling completes the pending read (and any write in flight) at once; the reader
        // then sees `stopped_`. A read issued just after a cancel is caught by the next one.
        for (;;) {
            ::CancelIoEx(pipe->Get(), nullptr);
            if (::WaitForSingleObject(thread.Get(), static_cast<DWORD>(timings_.queuePollMs)) == WAIT_OBJECT_0) break;
        }
    }
    readerThreadId_ = 0;
}

DWORD WINAPI PipeClient::ReaderThreadProc(void* param) {
    ReaderStart* start = static_cast<ReaderStart*>(param);
    PipeClient* client = start->client;
    SharedPipe pipe = std::move(start->pipe);
    delete start;
    client->readerThreadId_ = ::GetCurrentThreadId();
    client->ReadLoop(pipe);
    return 0;
}

void PipeClient::ReadLoop(const SharedPipe& pipe) {
    ScopedHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event.IsValid()) {
        EndSession(pipe);
        return;
    }
    wchar_t buffer[kReadBufferUnits];
    int failuresInARow = 0;
    // After a message too long for the buffer, the reads that follow bring its remainder, which
    // is dropped with its start rather than taken for a message of its own.
    bool inOversizedMessage = false;

    for (;;) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event.Get();
        DWORD bytes = 0;
        DWORD error = ERROR_SUCCESS;
        if (!::ReadFile(pipe->Get(), buffer, kReadBufferBytes, nullptr, &overlapped)) {
            error = ::GetLastError();
        }
        if (error == ERROR_BROKEN_PIPE) break;
        if (error == ERROR_SUCCESS || error == ERROR_IO_PENDING) {
            error = ::GetOverlappedResult(pipe->Get(), &overlapped, &bytes, TRUE) ? ERROR_SUCCESS : ::GetLastError();
        }

        if (error == ERROR_SUCCESS) {
            if (bytes == 0) break;
            failuresInARow = 0;
            if (inOversizedMessage) {
                inOversizedMessage = false;
            } else {
                size_t units = bytes / sizeof(wchar_t);
                if (units > kMaxMessageUnits) units = kMaxMessageUnits;
                buffer[units] = L'\0';
                std::wstring text(buffer, ::wcsnlen(buffer, units));
                if (!text.empty()) RouteMessage(text);
            }
        } else if (error == ERROR_MORE_DATA) {
            failuresInARow = 0;
            inOversizedMessage = true;
        } else if (!stopped_ && ++failuresInARow >= kReadFailureLimit) {
            break;
        }
        if (stopped_) return;
    }
    EndSession(pipe);
}

// The application closed its end (or the pipe can no longer be read). Nothing is reported:
// waiting commands see `stopped_` or run to their time-outs.
void PipeClient::EndSession(const SharedPipe& pipe) {
    stopped_ = true;
    AutoLock lock(handleLock_);
    if (pipe_ == pipe) pipe_.reset();
}

void PipeClient::RouteMessage(const std::wstring& text) {
    if (StartsWithIgnoringAsciiCase(text, L"NOTIFY_")) {
        if (messageCallback_) messageCallback_(messageContext_, text);
        return;
    }
    AutoLock lock(responseLock_);
    responses_.push_front(text);
}

bool PipeClient::Write(const std::wstring& text) {
    SharedPipe pipe = CurrentPipe();
    if (!pipe) return false;

    if (!awaitingResponse_) {
        // Responses that nobody waited for are stale by now.
        AutoLock lock(responseLock_);
        responses_.clear();
    } else {
        while (awaitingResponse_) ::Sleep(static_cast<DWORD>(timings_.writerPollMs));
    }

    ScopedHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event.IsValid()) return false;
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
    if (written) return true;
    if (error != ERROR_IO_PENDING) return false;
    DWORD done = 0;
    return ::GetOverlappedResult(pipe->Get(), &overlapped, &done, TRUE) && done == bytes;
}

std::wstring PipeClient::WaitForResponse(int timeoutMs) {
    if (!IsOpen()) return std::wstring();
    awaitingResponse_ = true;
    for (int elapsed = 0; elapsed < timeoutMs; elapsed += timings_.queuePollMs) {
        bool queued;
        {
            AutoLock lock(responseLock_);
            queued = !responses_.empty();
        }
        if (stopped_) {
            awaitingResponse_ = false;
            return kDisconnectedText;
        }
        ::Sleep(static_cast<DWORD>(timings_.queuePollMs));
        if (queued) {
            AutoLock lock(responseLock_);
            if (!responses_.empty()) {
                std::wstring text = std::move(responses_.back());
                responses_.pop_back();
                awaitingResponse_ = false;
                return text;
            }
        }
    }
    awaitingResponse_ = false;
    return kTimedOutText;
}
