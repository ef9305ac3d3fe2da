#include "extensions/state_table.h"

namespace {

using CS = ConnectionState;
using E = StateEvent;

// A row under construction: the event and what it matches and does, defaults first (any
// ticket, any state, taken, nothing changes, nothing posted).
struct R {
    Row row;

    constexpr R(StateEvent event, Variant variant = Variant::kPlain)
        : row{event,           variant,          TicketMatch::kAny,  kAllLives,  ScanMatch::kAny,
              kAllConnections, Verdict::kTaken,  S_OK,               LifeChange::kKeep,
              ScanChange::kKeep, FoundChange::kKeep, false, CS::kNone, {PostSpec{}, PostSpec{}}, 0} {}
    constexpr operator Row() const { return row; }

    constexpr R Own() const { R r = *this; r.row.ticket = TicketMatch::kCurrent; return r; }
    constexpr R Ended() const { R r = *this; r.row.ticket = TicketMatch::kEnded; return r; }
    constexpr R In(uint8_t lives) const { R r = *this; r.row.lives = lives; return r; }
    constexpr R Scanning() const { R r = *this; r.row.scan = ScanMatch::kScanning; return r; }
    constexpr R With(uint32_t connections) const { R r = *this; r.row.connections = connections; return r; }
    constexpr R Refuse(HRESULT code) const {
        R r = *this;
        r.row.verdict = Verdict::kRefused;
        r.row.refusal = code;
        return r;
    }
    constexpr R Ignore() const { R r = *this; r.row.verdict = Verdict::kIgnored; return r; }
    constexpr R Illegal() const { R r = *this; r.row.verdict = Verdict::kIllegal; return r; }
    constexpr R Becomes(LifeChange life) const { R r = *this; r.row.life = life; return r; }
    constexpr R StartScan() const { R r = *this; r.row.scanning = ScanChange::kStart; return r; }
    constexpr R StopScan() const { R r = *this; r.row.scanning = ScanChange::kStop; return r; }
    constexpr R OneMoreFound() const { R r = *this; r.row.found = FoundChange::kOneMore; return r; }
    constexpr R To(ConnectionState state) const {
        R r = *this;
        r.row.connectionChanges = true;
        r.row.connection = state;
        return r;
    }
    constexpr R Posts(PostSpec first, PostSpec second = PostSpec{}) const {
        R r = *this;
        r.row.posts[0] = first;
        r.row.posts[1] = second;
        return r;
    }
    constexpr R Count(int change) const { R r = *this; r.row.count = change; return r; }
};

template <class... States>
constexpr uint32_t Conns(States... states) {
    return (ConnectionBit(states) | ...);
}
template <class... Lives>
constexpr uint8_t In(Lives... lives) {
    return static_cast<uint8_t>((LifeBit(lives) | ...));
}

constexpr PostSpec Fixed(UINT message, ReasonCode reason, Param param = Param::kNone) {
    return PostSpec{message, Reason::kFixed, reason, param};
}
constexpr PostSpec Its(UINT message, Param param = Param::kNone) {
    return PostSpec{message, Reason::kIts, RC_SUCCESS, param};
}

constexpr uint8_t kReady = In(Life::kReady);
constexpr uint8_t kShuttingDown = In(Life::kShuttingDown);
constexpr uint8_t kOpen = In(Life::kReady, Life::kShuttingDown);
constexpr uint32_t kNoConnection = Conns(CS::kNone);
// Being made: ST_CONNECTING.
constexpr uint32_t kMaking = Conns(CS::kChecking, CS::kStarting, CS::kSent, CS::kSentDropPosted, CS::kConfirmed,
                                   CS::kConfirmedDropPending);

constexpr PostSpec kInitialized = Fixed(WM_KOVA_INITIALIZED, RC_SUCCESS);
constexpr PostSpec kConnected = Fixed(WM_KOVA_CONNECTED, RC_SUCCESS);
constexpr PostSpec kDropped = Fixed(WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED, Param::kId);
constexpr PostSpec kUserDisconnected = Fixed(WM_KOVA_DISCONNECTED, RC_USER_DISCONNECTED, Param::kId);
constexpr PostSpec kConnectionFailed = Its(WM_KOVA_CONNECTION_FAILED);
constexpr PostSpec kDisconnectFailed = Its(WM_KOVA_DISCONNECT_FAILED);

constexpr Row kRows[] = {
    // --- The session.
    R(E::kInitializeAccepted).In(In(Life::kNotInitialized)).Becomes(LifeChange::kToInitializing).Count(+1),
    R(E::kInitializeAccepted).In(In(Life::kInitializing)).Refuse(E_INITIALIZING),
    R(E::kInitializeAccepted).Refuse(S_ALREADY_INITIALIZED),
    R(E::kInitializeUndone).Own().In(In(Life::kInitializing)).Becomes(LifeChange::kToReset).Count(-1),
    R(E::kInitializeUndone).Ended().Ignore().Count(-1),
    R(E::kInitializeUndone).Illegal().Count(-1),
    R(E::kStarted).Own().In(In(Life::kInitializing)).Becomes(LifeChange::kToReady).Posts(kInitialized),
    R(E::kStarted).Illegal().Posts(kInitialized),
    R(E::kStartFailed).Own().In(In(Life::kInitializing)).Becomes(LifeChange::kToReset).Posts(Its(WM_KOVA_INITIALIZATION_FAILED)),
    R(E::kStartFailed).Illegal().Posts(Its(WM_KOVA_INITIALIZATION_FAILED)),

    // --- Scans.
    R(E::kScanAccepted).In(kReady).Scanning().Refuse(S_SUCCESS),
    R(E::kScanAccepted).In(kReady).With(kNoConnection).StartScan().Count(+1),
    R(E::kScanAccepted).In(kReady).Refuse(E_NO_SCAN_WHILE_CONNECTED),
    R(E::kScanAccepted).Refuse(E_NOT_INITIALIZED),
    R(E::kScanUndone).Own().Scanning().StopScan().Count(-1),
    R(E::kScanUndone).Ended().Ignore().Count(-1),
    R(E::kScanUndone).Illegal().Count(-1),
    R(E::kScanEnded, Variant::kSucceeded).Own().Scanning().StopScan().Posts(Fixed(WM_KOVA_SCAN_COMPLETE, RC_SUCCESS, Param::kCount)),
    R(E::kScanEnded, Variant::kSucceeded).Ended().Ignore().Posts(Fixed(WM_KOVA_SCAN_COMPLETE, RC_SUCCESS, Param::kCount)),
    R(E::kScanEnded, Variant::kSucceeded).Illegal().Posts(Fixed(WM_KOVA_SCAN_COMPLETE, RC_SUCCESS, Param::kCount)),
    // The application refuses to scan while it has a connection: to the client, a scan that
    // could not start.
    R(E::kScanEnded, Variant::kAlreadyConnected).Own().Scanning().StopScan()
        .Posts(Fixed(WM_KOVA_SCAN_COMPLETE, RC_UNABLE_TO_START_SCAN, Param::kCount)),
    R(E::kScanEnded, Variant::kAlreadyConnected).Ended().Ignore()
        .Posts(Fixed(WM_KOVA_SCAN_COMPLETE, RC_UNABLE_TO_START_SCAN, Param::kCount)),
    R(E::kScanEnded, Variant::kAlreadyConnected).Illegal()
        .Posts(Fixed(WM_KOVA_SCAN_COMPLETE, RC_UNABLE_TO_START_SCAN, Param::kCount)),
    R(E::kScanEnded, Variant::kFailed).Own().Scanning().With(kMaking | Conns(CS::kConnected)).StopScan()
        .Posts(Fixed(WM_KOVA_SCAN_COMPLETE, RC_CONNECT_CANCELLED_SCAN, Param::kCount)),
    R(E::kScanEnded, Variant::kFailed).Own().Scanning().StopScan().Posts(Its(WM_KOVA_SCAN_COMPLETE, Param::kCount)),
    R(E::kScanEnded, Variant::kFailed).Ended().Ignore().Posts(Its(WM_KOVA_SCAN_COMPLETE, Param::kCount)),
    R(E::kScanEnded, Variant::kFailed).Illegal().Posts(Its(WM_KOVA_SCAN_COMPLETE, Param::kCount)),
    // A flood of discoveries is cut off at the bound, so the client's queue never fills.
    R(E::kDiscovered, Variant::kOverBound).Ignore(),
    R(E::kDiscovered).In(kOpen).Scanning().OneMoreFound().Posts(Fixed(WM_KOVA_ADAPTER_DISCOVERED, RC_SUCCESS, Param::kItsId)).Count(+1),
    R(E::kDiscovered).Ignore(),

    // --- Making a connection.
    R(E::kConnectAccepted).In(kReady).With(kNoConnection).To(CS::kChecking),
    R(E::kConnectAccepted).In(kReady).Refuse(E_CONNECTED),
    R(E::kConnectAccepted).Refuse(E_NOT_INITIALIZED),
    R(E::kConnectChecked).Own().In(kReady).With(Conns(CS::kChecking)).To(CS::kStarting).Count(+1),
    // Shutdown, or the application's end, came while the checks ran.
    R(E::kConnectChecked).Refuse(E_NOT_INITIALIZED),
    R(E::kConnectRefused).Own().With(Conns(CS::kChecking)).To(CS::kNone),
    R(E::kConnectRefused).Own().With(Conns(CS::kStarting, CS::kStartingByShutdown)).To(CS::kNone).Count(-1),
    R(E::kConnectRefused).Ended().With(Conns(CS::kStarting, CS::kStartingByShutdown)).Ignore().Count(-1),
    R(E::kConnectRefused).Ended().Ignore(),
    R(E::kConnectRefused).Illegal(),
    R(E::kConnectSent).Own().With(Conns(CS::kStarting)).To(CS::kSent),
    R(E::kConnectSent).Own().With(Conns(CS::kStartingByShutdown)).To(CS::kSentByShutdown),
    // Confirmed already: the application answered before the write was reported.
    R(E::kConnectSent).Own(),
    R(E::kConnectSent).Ended().Ignore(),
    R(E::kConfirmed, Variant::kOtherAdapter).Ignore(),
    R(E::kConfirmed).In(kOpen).With(Conns(CS::kStarting, CS::kSent, CS::kSentDropPosted)).To(CS::kConfirmed),
    R(E::kConfirmed).In(kOpen).With(Conns(CS::kStartingByShutdown, CS::kSentByShutdown)).To(CS::kConfirmedByShutdown),
    R(E::kConfirmed).Ignore(),
    R(E::kConnectEnded, Variant::kSucceeded).Own().With(Conns(CS::kSent, CS::kSentDropPosted, CS::kConfirmed))
        .To(CS::kConnected).Posts(kConnected),
    R(E::kConnectEnded, Variant::kSucceeded).Own().With(Conns(CS::kConfirmedDropPending, CS::kConfirmedByShutdownDropPending))
        .To(CS::kNone).Posts(kConnected, kDropped),
    R(E::kConnectEnded, Variant::kSucceeded).Own().With(Conns(CS::kSentByShutdown, CS::kConfirmedByShutdown))
        .To(CS::kDisconnectingByShutdown).Posts(kConnected),
    // Its session ended under it: the connection went with the application.
    R(E::kConnectEnded, Variant::kSucceeded).Ended().Ignore().Posts(kConnected, kDropped),
    R(E::kConnectEnded, Variant::kSucceeded).Illegal().Posts(kConnected),
    // A connection that ends before its CONNECT was written (its time ran out in line, the
    // write did not complete) asked nothing of the application.
    R(E::kConnectEnded, Variant::kFailed).Own()
        .With(Conns(CS::kStarting, CS::kSent, CS::kSentDropPosted, CS::kConfirmed, CS::kConfirmedDropPending,
                    CS::kStartingByShutdown, CS::kConfirmedByShutdownDropPending))
        .To(CS::kNone).Posts(kConnectionFailed),
    // Its CONNECT may have reached the application: Shutdown tells it to let the connection go.
    R(E::kConnectEnded, Variant::kFailed).Own().With(Conns(CS::kSentByShutdown, CS::kConfirmedByShutdown))
        .To(CS::kLetGoByShutdown).Posts(kConnectionFailed),
    R(E::kConnectEnded, Variant::kFailed).Ended().Ignore().Posts(kConnectionFailed),
    R(E::kConnectEnded, Variant::kFailed).Illegal().Posts(kConnectionFailed),

    // --- Disconnections that the application reports on its own.
    R(E::kDropped, Variant::kOtherAdapter).Ignore(),
    // After CONNECT, before the confirmation: posted at once; the connection's own outcome follows.
    R(E::kDropped).In(kOpen).With(Conns(CS::kSent)).To(CS::kSentDropPosted).Posts(kDropped).Count(+1),
    R(E::kDropped).In(kOpen).With(Conns(CS::kConfirmed)).To(CS::kConfirmedDropPending),
    R(E::kDropped).In(kOpen).With(Conns(CS::kConfirmedByShutdown)).To(CS::kConfirmedByShutdownDropPending),
    R(E::kDropped).In(kOpen).With(Conns(CS::kConnected)).To(CS::kNone).Posts(kDropped).Count(+1),
    // Whoever takes the connection down reports it, once.
    R(E::kDropped).In(kOpen).With(Conns(CS::kDisconnecting)).To(CS::kDisconnectingDropSeen),
    R(E::kDropped).In(kOpen).With(Conns(CS::kDisconnectingByShutdown)).To(CS::kDisconnectingByShutdownDropSeen),
    R(E::kDropped).In(kOpen)
        .With(Conns(CS::kSentDropPosted, CS::kConfirmedDropPending, CS::kConfirmedByShutdownDropPending,
                    CS::kDisconnectingDropSeen, CS::kDisconnectingByShutdownDropSeen)),
    // Nothing of the connection reached the application yet (the drop is an earlier one's), or
    // the client never heard of it and Shutdown lets it go.
    R(E::kDropped).Ignore(),

    // --- Taking a connection down.
    R(E::kDisconnectAccepted, Variant::kOtherAdapter).In(kReady).With(Conns(CS::kConnected)).Refuse(E_ADAPTER_NOT_FOUND),
    R(E::kDisconnectAccepted).In(kReady).With(Conns(CS::kConnected)).To(CS::kDisconnecting).Count(+1),
    R(E::kDisconnectAccepted, Variant::kAny).In(kReady).Refuse(E_NOT_CONNECTED),
    R(E::kDisconnectAccepted, Variant::kAny).Refuse(E_NOT_INITIALIZED),
    // Shutdown adopted the disconnection, whose worker never ran: it takes it down itself.
    R(E::kDisconnectUndone).Own().In(kShuttingDown).With(Conns(CS::kDisconnecting)).To(CS::kDisconnectingByShutdown).Count(-1),
    R(E::kDisconnectUndone).Own().In(kShuttingDown).With(Conns(CS::kDisconnectingDropSeen))
        .To(CS::kDisconnectingByShutdownDropSeen).Count(-1),
    R(E::kDisconnectUndone).Own().With(Conns(CS::kDisconnecting)).To(CS::kConnected).Count(-1),
    R(E::kDisconnectUndone).Own().With(Conns(CS::kDisconnectingDropSeen)).To(CS::kNone).Posts(kDropped),
    R(E::kDisconnectUndone).Ignore().Count(-1),
    R(E::kDisconnectEnded, Variant::kSucceeded).Own().With(kDisconnecting).To(CS::kNone).Posts(kUserDisconnected),
    R(E::kDisconnectEnded, Variant::kSucceeded).Ended().Ignore().Posts(kUserDisconnected),
    R(E::kDisconnectEnded, Variant::kSucceeded).Illegal().Posts(kUserDisconnected),
    R(E::kDisconnectEnded, Variant::kFailed).Own().With(Conns(CS::kDisconnectingDropSeen)).To(CS::kNone).Posts(kDropped),
    R(E::kDisconnectEnded, Variant::kFailed).Own().With(Conns(CS::kDisconnecting)).To(CS::kNone).Posts(kDisconnectFailed),
    R(E::kDisconnectEnded, Variant::kFailed).Ended().With(Conns(CS::kDisconnectingDropSeen)).Ignore().Posts(kDropped),
    R(E::kDisconnectEnded, Variant::kFailed).Ended().Ignore().Posts(kDisconnectFailed),
    R(E::kDisconnectEnded, Variant::kFailed).Illegal().Posts(kDisconnectFailed),
    R(E::kDisconnectEnded, Variant::kBroken).Own().With(kDisconnecting).To(CS::kNone).Posts(kDropped),
    R(E::kDisconnectEnded, Variant::kBroken).Ended().Ignore().Posts(kDropped),
    R(E::kDisconnectEnded, Variant::kBroken).Illegal().Posts(kDropped),

    // --- Shutdown.
    R(E::kShutdownBegun).In(kReady).With(kNoConnection | Conns(CS::kConfirmedDropPending) | kDisconnecting)
        .Becomes(LifeChange::kToShuttingDown),
    R(E::kShutdownBegun).In(kReady).With(Conns(CS::kChecking)).Becomes(LifeChange::kToShuttingDown).To(CS::kNone),
    R(E::kShutdownBegun).In(kReady).With(Conns(CS::kStarting)).Becomes(LifeChange::kToShuttingDown).To(CS::kStartingByShutdown),
    R(E::kShutdownBegun).In(kReady).With(Conns(CS::kSent, CS::kSentDropPosted)).Becomes(LifeChange::kToShuttingDown)
        .To(CS::kSentByShutdown),
    R(E::kShutdownBegun).In(kReady).With(Conns(CS::kConfirmed)).Becomes(LifeChange::kToShuttingDown).To(CS::kConfirmedByShutdown),
    R(E::kShutdownBegun).In(kReady).With(Conns(CS::kConnected)).Becomes(LifeChange::kToShuttingDown)
        .To(CS::kDisconnectingByShutdown),
    R(E::kShutdownBegun).Refuse(E_NOT_INITIALIZED),
    R(E::kShutdownDisconnected, Variant::kSucceeded).Own().In(kShuttingDown)
        .With(Conns(CS::kDisconnectingByShutdown, CS::kDisconnectingByShutdownDropSeen)).To(CS::kNone).Posts(kUserDisconnected),
    R(E::kShutdownDisconnected, Variant::kFailed).Own().In(kShuttingDown).With(Conns(CS::kDisconnectingByShutdownDropSeen))
        .To(CS::kNone).Posts(kDropped),
    R(E::kShutdownDisconnected, Variant::kFailed).Own().In(kShuttingDown).With(Conns(CS::kDisconnectingByShutdown))
        .To(CS::kNone).Posts(kDisconnectFailed),
    R(E::kShutdownDisconnected, Variant::kBroken).Own().In(kShuttingDown)
        .With(Conns(CS::kDisconnectingByShutdown, CS::kDisconnectingByShutdownDropSeen)).To(CS::kNone).Posts(kDropped),
    // A connection that the client never heard of ends without a message.
    R(E::kShutdownDisconnected, Variant::kAny).Own().In(kShuttingDown).With(Conns(CS::kLetGoByShutdown)).To(CS::kNone),
    R(E::kShutdownDisconnected, Variant::kAny).Illegal(),
    // The application ended the session (Initialize and Shutdown handle the end of a session
    // that they are starting or ending). A connection being made or taken down is reported by
    // its worker, whose wait ends now; one being checked is refused.
    R(E::kSessionEnded, Variant::kOtherSession).Ignore(),
    R(E::kSessionEnded).In(kReady).With(Conns(CS::kConnected)).Becomes(LifeChange::kToReset).To(CS::kNone).Posts(kDropped).Count(+1),
    R(E::kSessionEnded).In(kReady).Becomes(LifeChange::kToReset),
    R(E::kSessionEnded).Ignore(),
    R(E::kReset).Own().In(kShuttingDown).Becomes(LifeChange::kToReset),
    R(E::kReset).Illegal(),
};

}  // namespace

const Row* TransitionRows(size_t* count) {
    *count = sizeof(kRows) / sizeof(kRows[0]);
    return kRows;
}

bool ConcernsTicketConnection(StateEvent event) {
    switch (event) {
    case E::kConnectChecked:
    case E::kConnectRefused:
    case E::kConnectSent:
    case E::kConnectEnded:
    case E::kDisconnectUndone:
    case E::kDisconnectEnded:
    case E::kShutdownDisconnected: return true;
    default: return false;
    }
}

bool RowMatches(const Row& row, StateEvent event, Variant variant, bool current, Life life, bool scanning,
                ConnectionState connection) {
    if (row.event != event) return false;
    if (row.variant != Variant::kAny && row.variant != variant) return false;
    if (row.ticket == TicketMatch::kCurrent && !current) return false;
    if (row.ticket == TicketMatch::kEnded && current) return false;
    if (!(row.lives & LifeBit(life))) return false;
    if (row.scan == ScanMatch::kScanning && !scanning) return false;
    return (row.connections & ConnectionBit(connection)) != 0;
}

const wchar_t* LifeName(Life life) {
    switch (life) {
    case Life::kNotInitialized: return L"NotInitialized";
    case Life::kInitializing: return L"Initializing";
    case Life::kReady: return L"Ready";
    case Life::kShuttingDown: return L"ShuttingDown";
    }
    return L"?";
}

const wchar_t* ConnectionStateName(ConnectionState state) {
    switch (state) {
    case CS::kNone: return L"no connection";
    case CS::kChecking: return L"Checking";
    case CS::kStarting: return L"Starting";
    case CS::kSent: return L"Sent";
    case CS::kSentDropPosted: return L"SentDropPosted";
    case CS::kConfirmed: return L"Confirmed";
    case CS::kConfirmedDropPending: return L"ConfirmedDropPending";
    case CS::kConnected: return L"Connected";
    case CS::kDisconnecting: return L"Disconnecting";
    case CS::kDisconnectingDropSeen: return L"DisconnectingDropSeen";
    case CS::kStartingByShutdown: return L"StartingByShutdown";
    case CS::kSentByShutdown: return L"SentByShutdown";
    case CS::kConfirmedByShutdown: return L"ConfirmedByShutdown";
    case CS::kConfirmedByShutdownDropPending: return L"ConfirmedByShutdownDropPending";
    case CS::kDisconnectingByShutdown: return L"DisconnectingByShutdown";
    case CS::kDisconnectingByShutdownDropSeen: return L"DisconnectingByShutdownDropSeen";
    case CS::kLetGoByShutdown: return L"LetGoByShutdown";
    }
    return L"?";
}

const wchar_t* StateEventName(StateEvent event) {
    switch (event) {
    case E::kInitializeAccepted: return L"InitializeAccepted";
    case E::kInitializeUndone: return L"InitializeUndone";
    case E::kStarted: return L"Started";
    case E::kStartFailed: return L"StartFailed";
    case E::kScanAccepted: return L"ScanAccepted";
    case E::kScanUndone: return L"ScanUndone";
    case E::kScanEnded: return L"ScanEnded";
    case E::kDiscovered: return L"Discovered";
    case E::kConnectAccepted: return L"ConnectAccepted";
    case E::kConnectChecked: return L"ConnectChecked";
    case E::kConnectRefused: return L"ConnectRefused";
    case E::kConnectSent: return L"ConnectSent";
    case E::kConfirmed: return L"Confirmed";
    case E::kConnectEnded: return L"ConnectEnded";
    case E::kDropped: return L"Dropped";
    case E::kDisconnectAccepted: return L"DisconnectAccepted";
    case E::kDisconnectUndone: return L"DisconnectUndone";
    case E::kDisconnectEnded: return L"DisconnectEnded";
    case E::kShutdownBegun: return L"ShutdownBegun";
    case E::kShutdownDisconnected: return L"ShutdownDisconnected";
    case E::kSessionEnded: return L"SessionEnded";
    case E::kReset: return L"Reset";
    }
    return L"?";
}
