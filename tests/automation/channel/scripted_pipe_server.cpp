/*
 * Plays the server end of a named pipe for one client, following a script that the test fills in.
 * The constructor creates the pipe and starts a thread in Serve, which waits for the client,
 * performs the connect reaction, then reads requests and answers each with the next queued
 * reaction or, when none is left, the responder's. Pushed reactions are performed while a read is
 * pending. mutex_ guards the script and the record of requests, changed_ wakes the tests that wait
 * on that record, and stopEvent_ ends the thread at destruction.
 */
#include "tests/automation/channel/scripted_pipe_server.h"

#include <chrono>

// The process id keeps test programs that run side by side apart, the counter the pipes within
// one: in process 1234 the first name for L"client" is KovaChannelTest-client-1234-1.
std::wstring UniquePipeName(const wchar_t* what) {
    static std::atomic<int> counter{0};
    return std::wstring(L"KovaChannelTest-") + what + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter);
}

// The pipe exists once the constructor returns, so a client can connect even before the thread
// runs. stopEvent_ is manual-reset and stays set for every later wait; pushEvent_ resets itself
// when the loop wakes.
ScriptedPipeServer::ScriptedPipeServer(const std::wstring& pipeName)
    : pipe_(::CreateNamedPipeW((L"\\\\.\\pipe\\" + pipeName).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr)),
      stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      pushEvent_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    thread_ = std::thread([this] { Serve(); });
}

ScriptedPipeServer::~ScriptedPipeServer() {
    ::SetEvent(stopEvent_.Get());
    thread_.join();
}

// Serve copies this once, right after the client connects, so it has to be set before that.
void ScriptedPipeServer::OnConnect(Reaction reaction) {
    std::lock_guard<std::mutex> lock(mutex_);
    onConnect_ = std::move(reaction);
}

void ScriptedPipeServer::OnRequest(Reaction reaction) {
    std::lock_guard<std::mutex> lock(mutex_);
    reactions_.push_back(std::move(reaction));
}

void ScriptedPipeServer::SetResponder(std::function<Reaction(const std::wstring& request)> responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

// The reaction stays queued until Serve waits on a read. Several pushes may share one signal,
// which is why Serve takes the whole queue at once.
void ScriptedPipeServer::Push(Reaction reaction) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pushed_.push_back(std::move(reaction));
    }
    ::SetEvent(pushEvent_.Get());
}

std::vector<std::wstring> ScriptedPipeServer::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool ScriptedPipeServer::WaitForRequests(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

// clientGone_ is set when a read fails or the client left before the connect, and is not cleared
// again. A server that ended the session by its own script does not set it.
bool ScriptedPipeServer::WaitForClientGone(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return clientGone_; });
}

// The I/O event comes first, so a finished operation wins over a stop. On a stop the cancelled
// operation is waited out, because the OVERLAPPED belongs to the caller's stack.
bool ScriptedPipeServer::WaitIo(OVERLAPPED& overlapped) {
    HANDLE handles[] = {overlapped.hEvent, stopEvent_.Get()};
    if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
    DWORD ignored;
    ::CancelIoEx(pipe_.Get(), &overlapped);
    ::GetOverlappedResult(pipe_.Get(), &overlapped, &ignored, TRUE);
    return false;
}

// One call is one message, even with zero bytes. It has an event of its own because a pushed
// reaction writes while Serve's read is still pending on another.
bool ScriptedPipeServer::WriteMessage(const void* data, DWORD bytes) {
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event.Get();
    if (!::WriteFile(pipe_.Get(), data, bytes, nullptr, &overlapped) && ::GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    DWORD written = 0;
    return ::GetOverlappedResult(pipe_.Get(), &overlapped, &written, TRUE) && written == bytes;
}

// Returns false when serving has to end. A failed write is passed over: the next read reports a
// lost client.
bool ScriptedPipeServer::Perform(const Reaction& reaction) {
    for (const ServerAction& action : reaction) {
        switch (action.kind) {
            case ServerAction::kSend:
                // The length leaves out the terminating null: L"NOTIFY" goes out as 12 bytes.
                WriteMessage(action.text.data(), static_cast<DWORD>(action.text.size() * sizeof(wchar_t)));
                break;
            case ServerAction::kSendBytes:
                WriteMessage(action.bytes.data(), static_cast<DWORD>(action.bytes.size()));
                break;
            case ServerAction::kSleep:
                if (::WaitForSingleObject(stopEvent_.Get(), action.ms) == WAIT_OBJECT_0) return false;
                break;
            case ServerAction::kClose:
                // Only noted here; Serve acts on it after cancelling its pending read.
                ending_ = Ending::kClose;
                return false;
            case ServerAction::kDisconnect:
                ending_ = Ending::kDisconnect;
                return false;
        }
    }
    return true;
}

void ScriptedPipeServer::Serve() {
    UniqueHandle ioEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped = {};
    overlapped.hEvent = ioEvent.Get();
    // An overlapped connect returns false even when all is well. ERROR_PIPE_CONNECTED means that
    // the client came before this call, and serving goes on as usual.
    if (!::ConnectNamedPipe(pipe_.Get(), &overlapped)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (!WaitIo(overlapped)) return;
        } else if (error == ERROR_NO_DATA) {
            // The client came and went before the server got here.
            std::lock_guard<std::mutex> lock(mutex_);
            clientGone_ = true;
            changed_.notify_all();
            return;
        } else if (error != ERROR_PIPE_CONNECTED) {
            return;
        }
    }
    connected_ = true;
    Reaction onConnect;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onConnect = onConnect_;
    }
    bool serving = Perform(onConnect);

    std::vector<wchar_t> buffer(2048);
    while (serving) {
        overlapped = {};
        overlapped.hEvent = ioEvent.Get();
        ::ResetEvent(ioEvent.Get());
        DWORD bytes = 0;
        bool pending = true;
        if (!::ReadFile(pipe_.Get(), buffer.data(), 4096, nullptr, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            pending = false;
        }
        bool readDone = !pending;
        // A push does not complete the read, so the loop goes back to waiting on the same one.
        while (!readDone && serving) {
            HANDLE handles[] = {ioEvent.Get(), stopEvent_.Get(), pushEvent_.Get()};
            const DWORD which = ::WaitForMultipleObjects(3, handles, FALSE, INFINITE);
            if (which == WAIT_OBJECT_0) {
                readDone = true;
            } else if (which == WAIT_OBJECT_0 + 2) {
                std::deque<Reaction> pushed;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    pushed.swap(pushed_);
                }
                for (const Reaction& reaction : pushed) {
                    if (serving) serving = Perform(reaction);
                }
            } else {
                serving = false;
            }
        }
        // The system may still write to buffer and overlapped, so the cancelled read has to finish
        // before they go out of scope.
        if (!readDone) {
            ::CancelIoEx(pipe_.Get(), &overlapped);
            ::GetOverlappedResult(pipe_.Get(), &overlapped, &bytes, TRUE);
            break;
        }
        if (!pending || !::GetOverlappedResult(pipe_.Get(), &overlapped, &bytes, TRUE)) {
            std::lock_guard<std::mutex> lock(mutex_);
            clientGone_ = true;
            changed_.notify_all();
            break;
        }
        Reaction reaction;
        std::function<Reaction(const std::wstring&)> responder;
        const std::wstring request(buffer.data(), bytes / sizeof(wchar_t));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            if (!reactions_.empty()) {
                reaction = std::move(reactions_.front());
                reactions_.pop_front();
            } else {
                responder = responder_;
            }
            changed_.notify_all();
        }
        // Called without the lock, so a responder may itself use methods such as Requests() or
        // Push().
        if (responder) reaction = responder(request);
        serving = Perform(reaction);
    }

    if (ending_ == Ending::kClose) {
        pipe_.Reset();
    } else if (ending_ == Ending::kDisconnect) {
        ::DisconnectNamedPipe(pipe_.Get());
    }
}
