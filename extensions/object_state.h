// The state of one CKovaExtensions object: where its session stands, whether a scan runs, the
// connection being made, held or taken down, and the requests whose outcome the client has
// still to hear of. Every change goes through Transition, under the state lock, for one short
// step. A decision says whether the event was taken, what the state became and which messages
// to post; the caller posts them (and traces) after the lock is let go, then calls Delivered.
//
// The state word of the interface (ST_* flags) is derived from this state; nothing stores it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "QuimbelKovaLib.h"
#include "base/critical_section.h"
#include "base/trace_log.h"
#include "base/unique_resource.h"

// Flags of the state word; 0 means not initialised. Bit 0x10 is not used.
enum StateFlags : DWORD {
    ST_INITIALIZING = 0x01,
    ST_INITIALIZED = 0x02,
    ST_SCANNING = 0x04,
    ST_CONNECTING = 0x08,
    ST_CONNECTED = 0x20,
    ST_DISCONNECTING = 0x40,
    ST_SHUTTING_DOWN = 0x80,
};
constexpr DWORD ST_CONNECTION_FLAGS = ST_CONNECTING | ST_CONNECTED | ST_DISCONNECTING;

// The readiness test of a state word: initialised, and neither initialising nor shutting down.
inline bool IsReadyState(DWORD word) { return word != 0 && !(word & (ST_INITIALIZING | ST_SHUTTING_DOWN)); }

// Where the object's session stands.
enum class Life {
    kNotInitialized,
    kInitializing,  // Initialize accepted; the init worker starts the application
    kReady,         // the session is open
    kShuttingDown,  // Shutdown runs
};

// Where one connection stands, from StartConnectionToAdapter's acceptance to its end.
enum class ConnectionPhase {
    kChecking,       // the client's thread checks the adapter; nothing is asked of the application
    kStarting,       // the checks passed and the connect worker runs; CONNECT is not written yet
    kSent,           // CONNECT is written; the worker waits for its outcome
    kConfirmed,      // the application confirmed; the worker has not reported it yet
    kConnected,      // reported with WM_KOVA_CONNECTED
    kDisconnecting,  // DisconnectAdapter's worker, or Shutdown, takes it down
    kEnded,
};

// One connection. Shared by the state and the tickets of the requests about it; its fields are
// read and written only under the state lock.
struct Connection {
    std::wstring adapterId;  // captured when the checks accepted it
    ConnectionPhase phase = ConnectionPhase::kChecking;
    bool written = false;       // CONNECT went to the application
    bool reported = false;      // WM_KOVA_CONNECTED was posted
    bool dropPosted = false;    // a drop before the confirmation was posted
    bool dropPending = false;   // dropped after the confirmation, before its report
    bool dropSeen = false;      // a disconnection came while it was being taken down
    bool byShutdown = false;    // Shutdown takes it down
};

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
    kScanEnded,            // in: reason (as mapped from SCAN's result)
    kDiscovered,           // in: text (the adapter id); from the reader
    kConnectAccepted,      // in: connection (a new record)
    kConnectChecked,       // in: text (the adapter id); the worker is about to start
    kConnectRefused,       // a check failed, or the worker could not be started
    kConnectSent,          // CONNECT was written
    kConfirmed,            // from the reader: the application confirmed a connection
    kConnectEnded,         // in: succeeded, reason
    kDropped,              // from the reader: the application reported a disconnection
    kDisconnectAccepted,   // in: text (the connected id that the request matched)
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
    DWORD before = 0;
    DWORD after = 0;
    TraceSession traceSession = kNoTraceSession;
    HWND window = nullptr;  // where the posts go
    int postCount = 0;
    Post posts[2];
    bool delivers = false;  // Delivered() follows the posts
    bool shutDownNow = false;  // kStarted: the last client went while initialising
    RequestTicket ticket;  // accepting events: the new request's ticket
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

// A state as the table of transitions names it, for tests.
struct StateSnapshot {
    Life life = Life::kNotInitialized;
    bool scanning = false;
    bool hasConnection = false;
    Connection connection;
    LONG adaptersFound = 0;
    HWND window = nullptr;
};

class ObjectState {
public:
    ObjectState();
    ObjectState(const ObjectState&) = delete;
    ObjectState& operator=(const ObjectState&) = delete;

    bool IsUsable() const { return m_csState.IsInitialized() && stopEvent_.IsValid(); }
    // Signalled (manual reset) from the moment the session begins to close or ends until the
    // next Initialize is accepted: the object's own waits (the screens' settling) end on it.
    HANDLE StopEvent() const { return stopEvent_.Get(); }

    // The one way the state changes. Never blocks, never posts; takes the lock for one step.
    Decision Transition(StateEvent event, RequestTicket& ticket, EventInput input = EventInput());
    // After the posts of a decision that `delivers`: the client has heard of it. True when that
    // was the last outcome of a session that the application ended and the client asked to be
    // told of such an end: the notice is then to be posted to `window`, and counts as one more
    // post to deliver (Delivered follows it too).
    bool Delivered(HWND* window, Post* notice);
    // The message of the application-ended notice (IKovaNotices), 0 for none.
    void SetApplicationEndedMessage(UINT message);
    // Until every accepted request's outcome and every decided post has been delivered, at
    // most `timeoutMs`; false when the time ran out.
    bool WaitUntilDelivered(DWORD timeoutMs);
    // The same while the object is not initialised: an ended session's outcomes reach its
    // window before a new session begins. At once otherwise.
    bool WaitForEarlierOutcomes(DWORD timeoutMs);

    // Reads under the lock.
    DWORD Word();
    Life CurrentLife();
    bool IsReady() { return CurrentLife() == Life::kReady; }
    TraceSession ChannelSession();
    // The id of the connected adapter, when one is connected (and not being taken down).
    bool ConnectedAdapter(std::wstring* id);
    // Whether the worker of a confirmed connection should still change the screens: not when
    // the connection was dropped or the session is closing.
    bool ShouldApplyScreenMode(const RequestTicket& ticket);
    // After Shutdown's drain: whether it must take the connection down with its own DISCONNECT.
    bool ShutdownMustDisconnect(const RequestTicket& ticket);

    // The thread handle of a worker kind, in place of the previous run's (returned, to close).
    UniqueHandle StoreWorker(WorkerKind kind, UniqueHandle thread);
    // The last client released the object while it was initialising: the init worker shuts the
    // session down once it has started. False when it was not initialising.
    bool ShutDownWhenStarted();

    // For tests: puts the state in place as if events had led there (the session numbered 1
    // is open while the object is ready or shutting down); reads it back; the ticket that a
    // request accepted now would carry, with the current connection; the application's id.
    void SetForTest(const StateSnapshot& snapshot);
    StateSnapshot SnapshotForTest();
    RequestTicket CurrentTicketForTest();
    DWORD AppProcessIdForTest();

private:
    DWORD WordLocked() const;
    bool WaitWhile(bool onlyNotInitialized, DWORD timeoutMs);
    bool IsCurrent(const RequestTicket& ticket) const { return ticket.generation == generation_; }
    bool IsCurrentConnection(const RequestTicket& ticket) const {
        return IsCurrent(ticket) && ticket.connection && ticket.connection == connection_;
    }
    bool HasActiveConnection() const;
    RequestTicket TicketLocked() const;
    void ResetLocked(Decision& decision);
    void Decide(Decision& decision, StateEvent event, RequestTicket& ticket, EventInput& input);
    void DecideConnectEnded(Decision& decision, RequestTicket& ticket, const EventInput& input);
    void DecideDropped(Decision& decision);
    void DecideDisconnection(Decision& decision, const Connection& connection, const EventInput& input);
    // The application ended the session just reset: its notice goes with this decision when
    // nothing of the session is still to be delivered, else once the last outcome is.
    void DecideEndNotice(Decision& decision);

    CriticalSection m_csState;
    CONDITION_VARIABLE delivered_;
    Life life_ = Life::kNotInitialized;
    bool scanning_ = false;
    LONG adaptersFound_ = 0;  // m_nAdaptersFound: discoveries posted during the current scan
    HWND window_ = nullptr;   // m_hCallbackWindow
    DWORD generation_ = 1;
    TraceSession channelSession_ = kNoTraceSession;
    std::shared_ptr<Connection> connection_;
    // Accepted requests whose outcome, and decided posts that, have not been delivered yet.
    LONG undelivered_ = 0;
    bool shutDownWhenStarted_ = false;
    UINT endNoticeMessage_ = 0;  // 0: nobody asked to hear of the application's end
    // The notice of an ended session that waits for the session's last outcome (0: none).
    UINT pendingNotice_ = 0;
    HWND pendingNoticeWindow_ = nullptr;
    SessionResources resources_;
    UniqueHandle stopEvent_;
};
