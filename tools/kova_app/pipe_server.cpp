#include "tools/kova_app/pipe_server.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/unique_resource.h"
#include "tools/kova_app/app_connection.h"

namespace {

const DWORD kPipeBufferBytes = 4096;
const DWORD kReadChunkBytes = 4096;

uint64_t Now() { return ::GetTickCount64(); }

DWORD WaitTime(uint64_t now, uint64_t until) {
    if (until == UINT64_MAX) return INFINITE;
    if (until <= now) return 0;
    return static_cast<DWORD>(std::min<uint64_t>(until - now, 0x7FFFFFFF));
}

// Accepts one client within `waitMs`. False when none came or the pipe failed.
bool AcceptClient(HANDLE pipe, DWORD waitMs) {
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.IsValid()) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    if (::ConnectNamedPipe(pipe, &overlapped)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;
    if (::WaitForSingleObject(event.Get(), waitMs) != WAIT_OBJECT_0) {
        ::CancelIo(pipe);
        DWORD ignored = 0;
        ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        return false;
    }
    DWORD ignored = 0;
    return ::GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) != FALSE;
}

class PipeWriter {
public:
    explicit PipeWriter(HANDLE pipe) : pipe_(pipe), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    // One message of the pipe: the text's UTF-16 units, no terminating zero; with `oddByteCount`
    // the last byte is left off.
    bool Write(const std::wstring& text, bool oddByteCount = false) {
        if (!event_.IsValid()) return false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.Get();
        ::ResetEvent(event_.Get());
        DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (oddByteCount && bytes != 0) --bytes;
        DWORD written = 0;
        if (!::WriteFile(pipe_, text.data(), bytes, &written, &overlapped)) {
            if (::GetLastError() != ERROR_IO_PENDING) return false;
        }
        return ::GetOverlappedResult(pipe_, &overlapped, &written, TRUE) && written == bytes;
    }

private:
    HANDLE pipe_;
    UniqueHandle event_;
};

// Reads whole pipe messages with one overlapped read outstanding at a time, so the caller can
// wait on the read and on its own timers together.
class PipeReader {
public:
    explicit PipeReader(HANDLE pipe)
        : pipe_(pipe), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), chunk_(kReadChunkBytes) {}

    enum class Result { Pending, Message, Closed };

    // Starts a read unless one is outstanding; reads that complete at once are taken here.
    Result Start(std::wstring* message) {
        while (!pending_) {
            if (!event_.IsValid()) return Result::Closed;
            overlapped_ = OVERLAPPED{};
            overlapped_.hEvent = event_.Get();
            ::ResetEvent(event_.Get());
            DWORD bytes = 0;
            const BOOL done = ::ReadFile(pipe_, chunk_.data(), kReadChunkBytes, &bytes, &overlapped_);
            const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
            if (!done && error == ERROR_IO_PENDING) {
                pending_ = true;
                return Result::Pending;
            }
            if (!done && error != ERROR_MORE_DATA) return Result::Closed;
            const Result result = Collect(message);
            if (result != Result::Pending) return result;
        }
        return Result::Pending;
    }

    HANDLE Event() const { return event_.Get(); }

    // After Event() was signalled.
    Result Finish(std::wstring* message) {
        pending_ = false;
        const Result result = Collect(message);
        return result == Result::Pending ? Start(message) : result;
    }

    ~PipeReader() {
        if (pending_) {
            ::CancelIo(pipe_);
            DWORD ignored = 0;
            ::GetOverlappedResult(pipe_, &overlapped_, &ignored, TRUE);
        }
    }

private:
    // Takes the bytes of the completed read. Pending: the message goes on (or was empty), read on.
    Result Collect(std::wstring* message) {
        DWORD bytes = 0;
        const BOOL done = ::GetOverlappedResult(pipe_, &overlapped_, &bytes, TRUE);
        if (!done && ::GetLastError() != ERROR_MORE_DATA) return Result::Closed;
        bytes_.insert(bytes_.end(), chunk_.begin(), chunk_.begin() + bytes);
        // An empty message carries no request.
        if (!done || bytes_.empty()) return Result::Pending;
        message->assign(bytes_.size() / 2, L'\0');
        for (size_t i = 0; i < message->size(); ++i) {
            (*message)[i] = static_cast<wchar_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
        }
        bytes_.clear();
        return Result::Message;
    }

    HANDLE pipe_;
    UniqueHandle event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    std::vector<unsigned char> chunk_;
    std::vector<unsigned char> bytes_;
};

// One step of an application that reads no more: what falls due is still sent, and the client's
// end is looked at now and then (nothing else tells a server that does not read that the client
// went). False once the client has gone or the wait for it is over.
bool ServeWithoutReading(HANDLE pipe, const Scenario& scenario, AppConnection* connection, PipeWriter* writer) {
    static const uint64_t giveUpAt = Now() + scenario.waitClientMs;
    AppConnection::Outgoing message;
    while (connection->TakeDue(Now(), &message)) {
        if (!writer->Write(message.text, message.wire == AppConnection::Wire::OddBytes)) return false;
    }
    const DWORD wait = std::min<DWORD>(WaitTime(Now(), connection->NextDue()), 50);
    ::Sleep(wait);
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, nullptr, nullptr)) return false;
    return Now() < giveUpAt;
}

}  // namespace

AppExitCode ServePipe(const std::wstring& pipeName, const Scenario& scenario, RequestLog* log) {
    if (!scenario.createPipe) {
        ::Sleep(scenario.waitClientMs);
        return kExitDone;
    }
    if (scenario.pipeDelayMs != 0) ::Sleep(scenario.pipeDelayMs);

    // One instance, local clients only, and only if no other process serves the name already.
    const std::wstring path = L"\\\\.\\pipe\\" + pipeName;
    // An application that stops reading has room for almost nothing: the client's writes pend.
    const DWORD inBufferBytes = scenario.stopReadingAfterRequests != 0 ? 1 : kPipeBufferBytes;
    UniqueHandle pipe(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         1, kPipeBufferBytes, inBufferBytes, 0, nullptr));
    if (!pipe.IsValid()) return kExitPipeFailed;
    if (!AcceptClient(pipe.Get(), scenario.waitClientMs)) return kExitNoClient;

    AppConnection connection(scenario);
    RequestLog chaosLog;
    if (scenario.chaos.enabled && !scenario.chaos.logPath.empty() && chaosLog.Open(scenario.chaos.logPath)) {
        chaosLog.Append(L"seed " + std::to_wstring(scenario.chaos.seed));
        connection.SetChaosLog([&chaosLog](const std::wstring& line) { chaosLog.Append(line); });
    }
    PipeReader reader(pipe.Get());
    PipeWriter writer(pipe.Get());
    uint32_t requests = 0;
    uint64_t lingerUntil = UINT64_MAX;
    for (;;) {
        std::wstring request;
        if (scenario.stopReadingAfterRequests != 0 && requests >= scenario.stopReadingAfterRequests) {
            if (!ServeWithoutReading(pipe.Get(), scenario, &connection, &writer)) return kExitDone;
            continue;
        }
        PipeReader::Result read = reader.Start(&request);
        if (read == PipeReader::Result::Pending) {
            const uint64_t now = Now();
            const DWORD wait = WaitTime(now, std::min(connection.NextDue(), lingerUntil));
            if (::WaitForSingleObject(reader.Event(), wait) == WAIT_OBJECT_0) read = reader.Finish(&request);
        }
        if (read == PipeReader::Result::Closed) return kExitDone;  // the client went away
        if (read == PipeReader::Result::Message) {
            log->Append(request);
            ++requests;
            if (scenario.closeAfterRequests != 0 && requests >= scenario.closeAfterRequests) {
                // What was sent before still reaches the client; this request stays unanswered.
                ::FlushFileBuffers(pipe.Get());
                return kExitDone;
            }
            connection.OnRequest(request, Now());
        }
        AppConnection::Outgoing message;
        while (connection.TakeDue(Now(), &message)) {
            if (message.wire == AppConnection::Wire::ClosePipe) {
                ::DisconnectNamedPipe(pipe.Get());
                return kExitDone;
            }
            // An end without any cleanup, as a crash would be.
            if (message.wire == AppConnection::Wire::Exit) ::TerminateProcess(::GetCurrentProcess(), kExitChaos);
            if (!writer.Write(message.text, message.wire == AppConnection::Wire::OddBytes)) return kExitDone;
        }
        if (connection.ShutdownAnswered() && lingerUntil == UINT64_MAX) lingerUntil = Now() + scenario.shutdownLingerMs;
        if (Now() >= lingerUntil) {
            ::FlushFileBuffers(pipe.Get());
            return kExitDone;
        }
    }
}
