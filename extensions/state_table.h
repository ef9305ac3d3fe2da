// The object's state machine as data: every state has a name, and every event is decided by the
// first row of the table that matches it. ObjectState::Transition (extensions/object_state.h)
// applies the row; docs/reference.md shows the same rows, printed by PrintTransitionTable.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "QuimbelKovaLib.h"
#include "extensions/state_events.h"

// Where the object's session stands.
enum class Life : uint8_t {
    kNotInitialized,
    kInitializing,  // Initialize accepted; the init worker starts the application
    kReady,         // the session is open
    kShuttingDown,  // Shutdown runs
};
constexpr int kLifeCount = 4;

// Where the connection stands: one value for each state that decides differently.
enum class ConnectionState : uint8_t {
    kNone,                            // no connection
    kChecking,                        // StartConnectionToAdapter checks it; nothing asked of the application
    kStarting,                        // the connect worker runs; CONNECT is not written yet
    kSent,                            // CONNECT is written; the worker waits for its outcome
    kSentDropPosted,                  // ... and a drop that came meanwhile has been posted
    kConfirmed,                       // the application confirmed; the worker has not reported it yet
    kConfirmedDropPending,            // ... and it dropped since: reported after WM_KOVA_CONNECTED
    kConnected,                       // reported with WM_KOVA_CONNECTED
    kDisconnecting,                   // DisconnectAdapter's DISCONNECT (Shutdown's own once it runs)
    kDisconnectingDropSeen,           // ... and the application reported the connection gone meanwhile
    kStartingByShutdown,              // Shutdown began while the connect worker had not written CONNECT
    kSentByShutdown,                  // ... while CONNECT waited for its outcome
    kConfirmedByShutdown,             // ... after the confirmation, before the worker's report
    kConfirmedByShutdownDropPending,  // ... and it dropped since
    kDisconnectingByShutdown,         // reported to the client; Shutdown's own DISCONNECT takes it down
    kDisconnectingByShutdownDropSeen, // ... and the application reported it gone meanwhile
    kLetGoByShutdown,                 // its CONNECT went, its worker failed: Shutdown tells the application to let it go
};
constexpr int kConnectionStateCount = static_cast<int>(ConnectionState::kLetGoByShutdown) + 1;

struct Connection {
    std::wstring adapterId;  // captured when the checks accepted it
    ConnectionState state = ConnectionState::kChecking;
};

// A state as the table names it, for tests.
struct StateSnapshot {
    Life life = Life::kNotInitialized;
    bool scanning = false;
    bool hasConnection = false;
    Connection connection;
    LONG adaptersFound = 0;
    HWND window = nullptr;
};

const wchar_t* LifeName(Life life);
// "no connection" for kNone, else the name as the table prints it ("SentDropPosted").
const wchar_t* ConnectionStateName(ConnectionState state);

// An event's variant, as far as it decides the row: from the event's input, and for an event
// of the application, from whether it names the connection's own adapter.
enum class Variant : uint8_t {
    kAny,               // in a row: every variant
    kPlain,             // the event as such
    kSucceeded,
    kFailed,
    kBroken,            // failed because the application ended the session
    kAlreadyConnected,  // SCAN refused because the application has a connection
    kOtherAdapter,      // names another adapter than the connection's
    kOverBound,         // a discovery beyond the most that one scan posts
    kOtherSession,      // about another session than the object's
};

// Which tickets a row is for: a request of the current session and connection, one whose
// session (or connection) has ended, or either.
enum class TicketMatch : uint8_t { kAny, kCurrent, kEnded };
enum class ScanMatch : uint8_t { kAny, kScanning };
enum class Verdict : uint8_t { kTaken, kRefused, kIgnored, kIllegal };

// What a row does to each part of the state.
enum class LifeChange : uint8_t { kKeep, kToInitializing, kToReady, kToShuttingDown, kToReset };
enum class ScanChange : uint8_t { kKeep, kStart, kStop };
enum class FoundChange : uint8_t { kKeep, kOneMore };

// One message a row posts: its reason (a fixed one, or the event's own), and its lParam.
enum class Reason : uint8_t { kFixed, kIts };
enum class Param : uint8_t { kNone, kCount, kId, kItsId };
struct PostSpec {
    UINT message = 0;  // 0: none
    Reason reason = Reason::kFixed;
    ReasonCode fixed = RC_SUCCESS;
    Param param = Param::kNone;
};

constexpr uint8_t kAllLives = 0x0F;
constexpr uint32_t kAllConnections = (1u << kConnectionStateCount) - 1;
constexpr uint8_t LifeBit(Life life) { return static_cast<uint8_t>(1u << static_cast<int>(life)); }
constexpr uint32_t ConnectionBit(ConnectionState state) { return 1u << static_cast<int>(state); }

// A disconnection that DisconnectAdapter began (Shutdown adopts it), and a connection that
// Shutdown itself takes down or tells the application to let go.
constexpr uint32_t kDisconnecting =
    ConnectionBit(ConnectionState::kDisconnecting) | ConnectionBit(ConnectionState::kDisconnectingDropSeen);
constexpr uint32_t kShutdownDisconnects = ConnectionBit(ConnectionState::kDisconnectingByShutdown) |
                                          ConnectionBit(ConnectionState::kDisconnectingByShutdownDropSeen) |
                                          ConnectionBit(ConnectionState::kLetGoByShutdown);

struct Row {
    StateEvent event;
    Variant variant;
    TicketMatch ticket;
    uint8_t lives;         // LifeBit set
    ScanMatch scan;
    uint32_t connections;  // ConnectionBit set, of the connection concerned
    Verdict verdict;
    HRESULT refusal;
    LifeChange life;
    ScanChange scanning;
    FoundChange found;
    bool connectionChanges;
    ConnectionState connection;  // when connectionChanges; kNone: the connection ends
    PostSpec posts[2];
    int count;  // change to the count of outcomes owed to the client
};

// The rows, first match first.
const Row* TransitionRows(size_t* count);
// Whether the event concerns the connection of its ticket (a worker's or a method's event
// about its own connection) rather than the object's current one.
bool ConcernsTicketConnection(StateEvent event);
// Whether `row` matches: the event and variant, the ticket, and the state.
bool RowMatches(const Row& row, StateEvent event, Variant variant, bool current, Life life, bool scanning,
                ConnectionState connection);

// The table as docs/reference.md shows it, between its markers, as Markdown.
std::string PrintTransitionTable();
// The markers around the printed table in docs/reference.md.
extern const char kTransitionTableBegin[];
extern const char kTransitionTableEnd[];
