// A pipe server on a thread of the test process that plays the application's side: it serves
// one message-type pipe instance, records every request, and answers each one with the next
// reaction of its script (messages, pauses, a broken pipe).
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_resource.h"

struct ServerAction {
    enum Kind { kSend, kSendBytes, kSleep, kClose, kDisconnect };
    Kind kind;
    std::wstring text;        // kSend
    std::vector<char> bytes;  // kSendBytes (may be empty: a 0-byte message)
    int ms = 0;               // kSleep

    static ServerAction Send(std::wstring text) { return {kSend, std::move(text), {}, 0}; }
    static ServerAction SendBytes(std::vector<char> bytes) { return {kSendBytes, {}, std::move(bytes), 0}; }
    static ServerAction Sleep(int ms) { return {kSleep, {}, {}, ms}; }
    // Closes the server's handle: the client's reads fail with a broken pipe.
    static ServerAction Close() { return {kClose, {}, {}, 0}; }
    // Disconnects the instance without closing it: the client's end stays but cannot be read.
    static ServerAction Disconnect() { return {kDisconnect, {}, {}, 0}; }
};

using Reaction = std::vector<ServerAction>;

// A name unique to this test process: tests in parallel never meet on one pipe.
std::wstring UniquePipeName(const wchar_t* what);

class ScriptedPipeServer {
public:
    // Creates the pipe instance at once, so that a client finds it when the constructor returns.
    explicit ScriptedPipeServer(const std::wstring& pipeName);
    ~ScriptedPipeServer();
    ScriptedPipeServer(const ScriptedPipeServer&) = delete;
    ScriptedPipeServer& operator=(const ScriptedPipeServer&) = delete;

    // Runs once a client has connected, before any request is read.
    void OnConnect(Reaction reaction);
    // Reactions to the requests in order of arrival; a request beyond them gets no answer.
    void OnRequest(Reaction reaction);
    // Answers every request that finds no scripted reaction left.
    void SetResponder(std::function<Reaction(const std::wstring& request)> responder);
    // Runs a reaction now (from the test thread), queued behind whatever the server is doing.
    void Push(Reaction reaction);

    // Every request received so far, in order.
    std::vector<std::wstring> Requests();
    // Waits until `count` requests have arrived.
    bool WaitForRequests(size_t count, int timeoutMs);
    // Waits until the client has closed its end.
    bool WaitForClientGone(int timeoutMs);
    bool ClientConnected() const { return connected_; }

private:
    void Serve();
    bool Perform(const Reaction& reaction);
    bool WriteMessage(const void* data, DWORD bytes);
    // Waits for `overlapped` or the stop; false when stopped (the operation is then cancelled).
    bool WaitIo(OVERLAPPED& overlapped);

    enum class Ending { kNone, kClose, kDisconnect };

    UniqueHandle pipe_;
    UniqueHandle stopEvent_;
    UniqueHandle pushEvent_;
    Ending ending_ = Ending::kNone;
    std::mutex mutex_;
    std::condition_variable changed_;
    Reaction onConnect_;
    std::deque<Reaction> reactions_;
    std::deque<Reaction> pushed_;
    std::function<Reaction(const std::wstring&)> responder_;
    std::vector<std::wstring> requests_;
    std::atomic<bool> connected_{false};
    bool clientGone_ = false;
    std::thread thread_;
};
