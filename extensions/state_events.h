// What the object's methods and workers hand to its state and get back from it: the events,
// the ticket that a request carries from its acceptance, an event's input, and the decision
// (extensions/object_state.h decides; extensions/state_table.h holds the rows). The states
// themselves are not named here, so that a change to the table rebuilds only the state.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "QuimbelKovaLib.h"
#include "base/trace_log.h"
#include "base/unique_resource.h"

// One connection, from StartConnectionToAdapter's acceptance to its end: its adapter and its
// state (extensions/state_table.h). Shared by the object's state and the tickets of the
// requests about it; read and written only under the state lock.
struct Connection;

// What a request carries from its acceptance: the generation (one Initialize to the reset that
// ends it) and its window, the pipe session it runs in, the connection concerned.
struct RequestTicket {
    DWORD generation = 0;
    HWND window = nullptr;
    TraceSession session = kNoTraceSession;
    std::shared_ptr<Connection> connection;
    std::wstring adapterId;  // a connection's, as its checks accepted it
    SM mode = Extended;
};

enum class StateEvent {
    kInitializeAccepted,   // in: window
    kInitializeUndone,     // the init worker could not be started
    kStarted,              // in: session, app
    kStartFailed,          // in: reason
    kScanAccepted,
    kScanUndone,           // the scan worker could not be started
    kScanEnded,            // in: succeeded, reason (as mapped from SCAN's result)
    kDiscovered,           // in: text (the adapter id); from the reader
    kConnectAccepted,      // in: connection (a new record)
    kConnectChecked,       // in: text (the adapter id); the worker is about to start
    kConnectRefused,       // a check failed, or the worker could not be started
    kConnectSent,          // CONNECT was written
    kConfirmed,            // in: text (the adapter it names, empty: none); from the reader
    kConnectEnded,         // in: succeeded, reason
    kDropped,              // in: text (the adapter it names, empty: none); from the reader
    kDisconnectAccepted,   // in: text (the client's id, empty: the connected adapter)
    kDisconnectUndone,     // the disconnect worker could not be started
    kDisconnectEnded,      // in: succeeded, broken, reason
    kShutdownBegun,
    kShutdownDisconnected, // in: succeeded, broken, reason
    kSessionEnded,         // in: session; from the reader: the application ended the session
    kReset,                // Shutdown's end
};
const wchar_t* StateEventName(StateEvent event);

// The launched application's process and its first thread.
struct AppProcess {
    UniqueHandle hProcess;
    UniqueHandle hThread;
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;
};

enum class WorkerKind { kInit, kScan, kConnect, kDisconnect };
constexpr int kWorkerKinds = 4;

// What the session held: closed by the caller once the lock is let go.
struct SessionResources {
    UniqueHandle workers[kWorkerKinds];
    AppProcess app;
};

struct EventInput {
    HWND window = nullptr;
    TraceSession session = kNoTraceSession;
    AppProcess app;
    std::shared_ptr<Connection> connection;
    std::wstring text;
    bool succeeded = false;
    bool broken = false;  // the application ended the session under the request
    ReasonCode reason = RC_SUCCESS;
};

struct Post {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM count = 0;  // lParam when there is no text
    bool withText = false;
    std::wstring text;  // an automation string in lParam, the receiver's to free
};

struct Decision {
    bool taken = false;
    bool illegal = false;  // cannot happen in this state: a fault of ours
    HRESULT refusal = S_OK;  // an accepting event not taken: what the method returns
    int row = -1;  // the row of the table that decided
    DWORD before = 0;
    DWORD after = 0;
    TraceSession traceSession = kNoTraceSession;
    HWND window = nullptr;  // where the posts go
    int postCount = 0;
    Post posts[2];
    bool delivers = false;  // Delivered() follows the posts
    // The posts go out in this turn, after those of every earlier decision (0: no posts).
    unsigned long long postingTurn = 0;
    bool shutDownNow = false;  // kStarted: the last client went while initialising
    RequestTicket ticket;  // accepting events: the new request's ticket
    std::wstring adapterId;  // the adapter of the connection concerned
    SessionResources released;

    void Add(UINT message, WPARAM wParam, LPARAM count) {
        Post& post = posts[postCount++];
        post.message = message;
        post.wParam = wParam;
        post.count = count;
    }
    // A message whose string cannot be copied is not posted: it could not be made at the post
    // either.
    void AddText(UINT message, WPARAM wParam, const std::wstring& text) noexcept {
        Post& post = posts[postCount];
        try {
            post.text = text;
        } catch (...) {
            return;
        }
        ++postCount;
        post.message = message;
        post.wParam = wParam;
        post.withText = true;
    }
};
