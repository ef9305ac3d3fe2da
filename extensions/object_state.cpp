#include "extensions/object_state.h"

#include <utility>

#include "automation/channel_bounds.h"

const wchar_t* StateEventName(StateEvent event) {
    switch (event) {
    case StateEvent::kInitializeAccepted: return L"InitializeAccepted";
    case StateEvent::kInitializeUndone: return L"InitializeUndone";
    case StateEvent::kStarted: return L"Started";
    case StateEvent::kStartFailed: return L"StartFailed";
    case StateEvent::kScanAccepted: return L"ScanAccepted";
    case StateEvent::kScanUndone: return L"ScanUndone";
    case StateEvent::kScanEnded: return L"ScanEnded";
    case StateEvent::kDiscovered: return L"Discovered";
    case StateEvent::kConnectAccepted: return L"ConnectAccepted";
    case StateEvent::kConnectChecked: return L"ConnectChecked";
    case StateEvent::kConnectRefused: return L"ConnectRefused";
    case StateEvent::kConnectSent: return L"ConnectSent";
    case StateEvent::kConfirmed: return L"Confirmed";
    case StateEvent::kConnectEnded: return L"ConnectEnded";
    case StateEvent::kDropped: return L"Dropped";
    case StateEvent::kDisconnectAccepted: return L"DisconnectAccepted";
    case StateEvent::kDisconnectUndone: return L"DisconnectUndone";
    case StateEvent::kDisconnectEnded: return L"DisconnectEnded";
    case StateEvent::kShutdownBegun: return L"ShutdownBegun";
    case StateEvent::kShutdownDisconnected: return L"ShutdownDisconnected";
    case StateEvent::kSessionEnded: return L"SessionEnded";
    case StateEvent::kReset: return L"Reset";
    }
    return L"?";
}

ObjectState::ObjectState() : stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    ::InitializeConditionVariable(&delivered_);
}

DWORD ObjectState::WordLocked() const {
    switch (life_) {
    case Life::kNotInitialized: return 0;
    case Life::kInitializing: return ST_INITIALIZING;
    case Life::kReady:
    case Life::kShuttingDown: break;
    }
    DWORD word = ST_INITIALIZED;
    if (life_ == Life::kShuttingDown) word |= ST_SHUTTING_DOWN;
    if (scanning_) word |= ST_SCANNING;
    if (connection_) {
        switch (connection_->phase) {
        case ConnectionPhase::kChecking:
        case ConnectionPhase::kStarting:
        case ConnectionPhase::kSent:
        case ConnectionPhase::kConfirmed:
            // A connection that Shutdown takes down counts as being taken down from its start.
            word |= connection_->byShutdown ? ST_DISCONNECTING : ST_CONNECTING;
            break;
        case ConnectionPhase::kConnected: word |= ST_CONNECTED; break;
        case ConnectionPhase::kDisconnecting: word |= ST_DISCONNECTING; break;
        case ConnectionPhase::kEnded: break;
        }
    }
    return word;
}

bool ObjectState::HasActiveConnection() const {
    return connection_ && connection_->phase != ConnectionPhase::kEnded;
}

RequestTicket ObjectState::TicketLocked() const {
    RequestTicket ticket;
    ticket.generation = generation_;
    ticket.window = window_;
    ticket.session = channelSession_;
    return ticket;
}

// The session's end: everything it held goes to the caller, and a new generation begins, so
// that nothing of the ended one changes a later one.
void ObjectState::ResetLocked(Decision& decision) {
    life_ = Life::kNotInitialized;
    scanning_ = false;
    channelSession_ = kNoTraceSession;
    connection_.reset();
    shutDownWhenStarted_ = false;
    ++generation_;
    if (stopEvent_.IsValid()) ::SetEvent(stopEvent_.Get());
    for (int kind = 0; kind < kWorkerKinds; ++kind) decision.released.workers[kind] = std::move(resources_.workers[kind]);
    decision.released.app = std::exchange(resources_.app, AppProcess());
}

Decision ObjectState::Transition(StateEvent event, RequestTicket& ticket, EventInput input) {
    Decision decision;
    {
        AutoLock lock(m_csState);
        decision.before = WordLocked();
        decision.traceSession = channelSession_;
        decision.window = ticket.window;
        Decide(decision, event, ticket, input);
        decision.after = WordLocked();
        if (decision.postCount > 0 && !decision.delivers) {
            // A post that answers no accepted request is counted until it is delivered.
            decision.delivers = true;
            ++undelivered_;
        }
    }
    return decision;
}

void ObjectState::Decide(Decision& decision, StateEvent event, RequestTicket& ticket, EventInput& input) {
    switch (event) {
    case StateEvent::kInitializeAccepted:
        if (life_ == Life::kInitializing) {
            decision.refusal = E_INITIALIZING;
        } else if (life_ != Life::kNotInitialized) {
            decision.refusal = S_ALREADY_INITIALIZED;
        } else {
            if (pendingNotice_ != 0) {
                // The ended session's outcomes outlasted Initialize's wait for them: its end is
                // told now, before anything of the new session.
                decision.window = pendingNoticeWindow_;
                decision.Add(pendingNotice_, 0, 0);
                pendingNotice_ = 0;
            }
            life_ = Life::kInitializing;
            window_ = input.window;
            if (stopEvent_.IsValid()) ::ResetEvent(stopEvent_.Get());
            ++undelivered_;
            decision.taken = true;
            decision.ticket = TicketLocked();
        }
        return;

    case StateEvent::kInitializeUndone:
        if (!IsCurrent(ticket) || life_ != Life::kInitializing) {
            decision.illegal = true;
            return;
        }
        --undelivered_;
        ResetLocked(decision);
        decision.taken = true;
        return;

    case StateEvent::kStarted:
        decision.Add(WM_KOVA_INITIALIZED, RC_SUCCESS, 0);
        decision.delivers = true;
        if (!IsCurrent(ticket) || life_ != Life::kInitializing) {
            decision.illegal = true;
            return;
        }
        life_ = Life::kReady;
        channelSession_ = input.session;
        resources_.app = std::move(input.app);
        decision.shutDownNow = shutDownWhenStarted_;
        shutDownWhenStarted_ = false;
        decision.taken = true;
        return;

    case StateEvent::kStartFailed:
        // The object is back at 0 before the client hears of it, so an Initialize made on
        // receipt of the message is accepted.
        decision.Add(WM_KOVA_INITIALIZATION_FAILED, input.reason, 0);
        decision.delivers = true;
        if (!IsCurrent(ticket) || life_ != Life::kInitializing) {
            decision.illegal = true;
            return;
        }
        ResetLocked(decision);
        decision.taken = true;
        return;

    case StateEvent::kScanAccepted:
        if (life_ != Life::kReady) {
            decision.refusal = E_NOT_INITIALIZED;
        } else if (scanning_) {
            decision.refusal = S_SUCCESS;  // the running scan goes on, its count too
        } else if (HasActiveConnection()) {
            decision.refusal = E_NO_SCAN_WHILE_CONNECTED;
        } else {
            scanning_ = true;
            adaptersFound_ = 0;
            ++undelivered_;
            decision.taken = true;
            decision.ticket = TicketLocked();
        }
        return;

    case StateEvent::kScanUndone:
        if (!IsCurrent(ticket) || !scanning_) {
            decision.illegal = true;
            return;
        }
        scanning_ = false;
        --undelivered_;
        decision.taken = true;
        return;

    case StateEvent::kScanEnded: {
        ReasonCode reason = input.reason;
        if (reason == RC_ALREADY_CONNECTED) {
            // The application refuses to scan while it has a connection: to the client that
            // is a scan that could not start.
            reason = RC_UNABLE_TO_START_SCAN;
        } else if (reason != RC_SUCCESS && IsCurrent(ticket) && scanning_ &&
                   (WordLocked() & (ST_CONNECTING | ST_CONNECTED))) {
            reason = RC_CONNECT_CANCELLED_SCAN;
        }
        decision.Add(WM_KOVA_SCAN_COMPLETE, reason, adaptersFound_);
        decision.delivers = true;
        if (!IsCurrent(ticket)) return;  // its session has ended: only the message is left
        if (!scanning_) {
            decision.illegal = true;
            return;
        }
        scanning_ = false;
        decision.taken = true;
        return;
    }

    case StateEvent::kDiscovered:
        // A flood of discoveries is cut off at the bound, so the client's queue never fills.
        if ((life_ != Life::kReady && life_ != Life::kShuttingDown) || !scanning_ ||
            static_cast<size_t>(adaptersFound_) >= kMaxApplicationItems) {
            return;
        }
        ++adaptersFound_;
        decision.window = window_;
        decision.AddText(WM_KOVA_ADAPTER_DISCOVERED, RC_SUCCESS, input.text);
        decision.taken = true;
        return;

    case StateEvent::kConnectAccepted:
        if (life_ != Life::kReady) {
            decision.refusal = E_NOT_INITIALIZED;
        } else if (HasActiveConnection()) {
            decision.refusal = E_CONNECTED;
        } else if (!input.connection) {
            decision.refusal = E_INTERNAL_ERROR;
        } else {
            connection_ = std::move(input.connection);
            decision.taken = true;
            decision.ticket = TicketLocked();
            decision.ticket.connection = connection_;
        }
        return;

    case StateEvent::kConnectChecked:
        // Shutdown, or the application's end, may have come while the checks ran.
        if (life_ != Life::kReady || !IsCurrentConnection(ticket) || connection_->phase != ConnectionPhase::kChecking) {
            decision.refusal = E_NOT_INITIALIZED;
            return;
        }
        connection_->adapterId = std::move(input.text);
        connection_->phase = ConnectionPhase::kStarting;
        ++undelivered_;
        decision.taken = true;
        return;

    case StateEvent::kConnectRefused: {
        if (!IsCurrentConnection(ticket)) return;  // that session or connection has ended meanwhile
        const ConnectionPhase phase = connection_->phase;
        if (phase != ConnectionPhase::kChecking && phase != ConnectionPhase::kStarting) {
            decision.illegal = true;
            return;
        }
        if (phase == ConnectionPhase::kStarting) --undelivered_;
        connection_->phase = ConnectionPhase::kEnded;
        connection_.reset();
        decision.taken = true;
        return;
    }

    case StateEvent::kConnectSent: {
        if (!ticket.connection) {
            decision.illegal = true;
            return;
        }
        Connection& connection = *ticket.connection;
        connection.written = true;
        if (connection.phase == ConnectionPhase::kStarting) connection.phase = ConnectionPhase::kSent;
        decision.taken = true;
        return;
    }

    case StateEvent::kConfirmed:
        // The connect worker reports the connection; a disconnection from now on waits for that
        // report, so the client hears of both in the application's order.
        if ((life_ != Life::kReady && life_ != Life::kShuttingDown) || !connection_) return;
        if (connection_->phase != ConnectionPhase::kSent && connection_->phase != ConnectionPhase::kStarting) return;
        connection_->phase = ConnectionPhase::kConfirmed;
        decision.taken = true;
        return;

    case StateEvent::kConnectEnded:
        DecideConnectEnded(decision, ticket, input);
        return;

    case StateEvent::kDropped:
        DecideDropped(decision);
        return;

    case StateEvent::kDisconnectAccepted:
        if (life_ != Life::kReady) {
            decision.refusal = E_NOT_INITIALIZED;
        } else if (!connection_ || connection_->phase != ConnectionPhase::kConnected) {
            decision.refusal = E_NOT_CONNECTED;
        } else if (connection_->adapterId != input.text) {
            decision.refusal = E_ADAPTER_NOT_FOUND;  // another connection came meanwhile
        } else {
            decision.ticket = TicketLocked();
            decision.ticket.connection = connection_;
            decision.ticket.adapterId = std::move(input.text);  // the same id
            connection_->phase = ConnectionPhase::kDisconnecting;
            ++undelivered_;
            decision.taken = true;
        }
        return;

    case StateEvent::kDisconnectUndone:
        // The request was refused after all: it has no outcome to wait for.
        --undelivered_;
        // Shutdown may have taken the connection over meanwhile, or the session ended.
        if (!IsCurrentConnection(ticket) || connection_->phase != ConnectionPhase::kDisconnecting ||
            connection_->byShutdown) {
            return;
        }
        connection_->phase = ConnectionPhase::kConnected;
        decision.taken = true;
        return;

    case StateEvent::kDisconnectEnded: {
        if (!ticket.connection) {
            decision.illegal = true;
            return;
        }
        const bool current = IsCurrentConnection(ticket);
        DecideDisconnection(decision, *ticket.connection, input);
        decision.delivers = true;
        if (!current) return;  // its session has ended: only the message is left
        if (connection_->phase != ConnectionPhase::kDisconnecting) {
            decision.illegal = true;
            return;
        }
        connection_->phase = ConnectionPhase::kEnded;
        connection_.reset();
        decision.taken = true;
        return;
    }

    case StateEvent::kShutdownBegun:
        if (life_ != Life::kReady) {
            decision.refusal = E_NOT_INITIALIZED;
            return;
        }
        life_ = Life::kShuttingDown;
        if (stopEvent_.IsValid()) ::SetEvent(stopEvent_.Get());
        decision.taken = true;
        decision.ticket = TicketLocked();
        if (!connection_) return;
        switch (connection_->phase) {
        case ConnectionPhase::kChecking:
            // Nothing was asked of the application: the checks end, the request is refused.
            connection_->phase = ConnectionPhase::kEnded;
            connection_.reset();
            return;
        case ConnectionPhase::kConfirmed:
            // Dropped already: its worker reports the connection and the drop.
            if (connection_->dropPending) return;
            [[fallthrough]];
        case ConnectionPhase::kStarting:
        case ConnectionPhase::kSent:
            connection_->byShutdown = true;
            break;
        case ConnectionPhase::kConnected:
            connection_->byShutdown = true;
            connection_->phase = ConnectionPhase::kDisconnecting;
            break;
        case ConnectionPhase::kDisconnecting:  // its worker reports, as its wait ends now
        case ConnectionPhase::kEnded:
            return;
        }
        decision.ticket.connection = connection_;
        return;

    case StateEvent::kShutdownDisconnected: {
        if (!ticket.connection || !ticket.connection->byShutdown || life_ != Life::kShuttingDown) {
            decision.illegal = true;
            return;
        }
        Connection& connection = *ticket.connection;
        // A connection that the client never heard of ends without a message.
        if (connection.reported && connection.phase != ConnectionPhase::kEnded) {
            DecideDisconnection(decision, connection, input);
        }
        connection.phase = ConnectionPhase::kEnded;
        if (connection_ == ticket.connection) connection_.reset();
        decision.taken = true;
        return;
    }

    case StateEvent::kSessionEnded:
        // Initialize and Shutdown handle the end of a session that they are starting or ending.
        if (life_ != Life::kReady || input.session != channelSession_) return;
        decision.window = window_;
        if (connection_) {
            Connection& connection = *connection_;
            switch (connection.phase) {
            case ConnectionPhase::kConnected:
                connection.phase = ConnectionPhase::kEnded;
                decision.AddText(WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED, connection.adapterId);
                break;
            case ConnectionPhase::kConfirmed:
                // Its worker reports the connection first, then this drop.
                connection.dropPending = true;
                break;
            default:
                // A connection being made or taken down is reported by its worker, whose wait
                // ends now; one being checked is refused.
                break;
            }
        }
        ResetLocked(decision);
        DecideEndNotice(decision);
        decision.taken = true;
        return;

    case StateEvent::kReset:
        if (life_ != Life::kShuttingDown || !IsCurrent(ticket)) {
            decision.illegal = true;
            return;
        }
        ResetLocked(decision);
        decision.taken = true;
        return;
    }
}

void ObjectState::DecideConnectEnded(Decision& decision, RequestTicket& ticket, const EventInput& input) {
    decision.delivers = true;
    if (!ticket.connection) {
        decision.illegal = true;
        return;
    }
    Connection& connection = *ticket.connection;
    const bool current = IsCurrentConnection(ticket);
    if (current && connection.phase != ConnectionPhase::kSent && connection.phase != ConnectionPhase::kConfirmed) {
        decision.illegal = true;
        decision.Add(input.succeeded ? WM_KOVA_CONNECTED : WM_KOVA_CONNECTION_FAILED, input.reason, 0);
        return;
    }
    if (!input.succeeded) {
        decision.Add(WM_KOVA_CONNECTION_FAILED, input.reason, 0);
        if (!current) return;
        // A connection that Shutdown takes down: Shutdown decides about its DISCONNECT once the
        // workers have reported.
        decision.taken = true;
        connection.phase = ConnectionPhase::kEnded;
        connection_.reset();
        return;
    }
    decision.Add(WM_KOVA_CONNECTED, RC_SUCCESS, 0);
    connection.reported = true;
    if (!current || connection.dropPending) {
        // Dropped after the confirmation, or its session ended: the drop follows the report.
        decision.AddText(WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED, connection.adapterId);
        connection.phase = ConnectionPhase::kEnded;
        if (current) {
            connection_.reset();
            decision.taken = true;
        }
        return;
    }
    decision.taken = true;
    connection.phase = connection.byShutdown ? ConnectionPhase::kDisconnecting : ConnectionPhase::kConnected;
}

void ObjectState::DecideDropped(Decision& decision) {
    if ((life_ != Life::kReady && life_ != Life::kShuttingDown) || !connection_) return;
    Connection& connection = *connection_;
    decision.window = window_;
    switch (connection.phase) {
    case ConnectionPhase::kChecking:
    case ConnectionPhase::kStarting:
        // Nothing of this connection has reached the application yet: a disconnection now
        // belongs to an earlier one (a late confirmation, say).
        return;
    case ConnectionPhase::kSent:
        if (connection.byShutdown) {
            connection.dropSeen = true;
        } else if (!connection.dropPosted) {
            // Reported at once; the connection's own outcome still follows from its worker.
            connection.dropPosted = true;
            decision.AddText(WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED, connection.adapterId);
        }
        decision.taken = true;
        return;
    case ConnectionPhase::kConfirmed:
        connection.dropPending = true;
        decision.taken = true;
        return;
    case ConnectionPhase::kConnected:
        connection.phase = ConnectionPhase::kEnded;
        decision.AddText(WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED, connection.adapterId);
        connection_.reset();
        decision.taken = true;
        return;
    case ConnectionPhase::kDisconnecting:
        // Whoever takes the connection down reports it, once.
        connection.dropSeen = true;
        decision.taken = true;
        return;
    case ConnectionPhase::kEnded:
        return;
    }
}

// The one message that ends a disconnection: confirmed, lost with the session or before the
// application answered, or failed.
void ObjectState::DecideDisconnection(Decision& decision, const Connection& connection, const EventInput& input) {
    if (input.succeeded) {
        decision.AddText(WM_KOVA_DISCONNECTED, RC_USER_DISCONNECTED, connection.adapterId);
    } else if (input.broken || connection.dropSeen) {
        decision.AddText(WM_KOVA_DISCONNECTED, RC_CONNECTION_DROPPED, connection.adapterId);
    } else {
        decision.Add(WM_KOVA_DISCONNECT_FAILED, input.reason, 0);
    }
}

void ObjectState::DecideEndNotice(Decision& decision) {
    if (endNoticeMessage_ == 0) return;
    if (decision.postCount == 0 && undelivered_ == 0) {
        decision.Add(endNoticeMessage_, 0, 0);
        return;
    }
    pendingNotice_ = endNoticeMessage_;
    pendingNoticeWindow_ = decision.window;
}

bool ObjectState::Delivered(HWND* window, Post* notice) {
    bool due = false;
    {
        AutoLock lock(m_csState);
        if (undelivered_ > 0) --undelivered_;
        if (undelivered_ == 0 && pendingNotice_ != 0) {
            *window = pendingNoticeWindow_;
            *notice = Post();
            notice->message = pendingNotice_;
            pendingNotice_ = 0;
            ++undelivered_;
            due = true;
        }
    }
    ::WakeAllConditionVariable(&delivered_);
    return due;
}

void ObjectState::SetApplicationEndedMessage(UINT message) {
    AutoLock lock(m_csState);
    endNoticeMessage_ = message;
}

bool ObjectState::WaitUntilDelivered(DWORD timeoutMs) { return WaitWhile(false, timeoutMs); }

bool ObjectState::WaitForEarlierOutcomes(DWORD timeoutMs) { return WaitWhile(true, timeoutMs); }

bool ObjectState::WaitWhile(bool onlyNotInitialized, DWORD timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    AutoLock lock(m_csState);
    while (undelivered_ > 0 && (!onlyNotInitialized || life_ == Life::kNotInitialized)) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= end) return false;
        ::SleepConditionVariableCS(&delivered_, m_csState.Native(), static_cast<DWORD>(end - now));
    }
    return true;
}

DWORD ObjectState::Word() {
    AutoLock lock(m_csState);
    return WordLocked();
}

Life ObjectState::CurrentLife() {
    AutoLock lock(m_csState);
    return life_;
}

TraceSession ObjectState::ChannelSession() {
    AutoLock lock(m_csState);
    return channelSession_;
}

bool ObjectState::ConnectedAdapter(std::wstring* id) {
    AutoLock lock(m_csState);
    if (life_ != Life::kReady || !connection_ || connection_->phase != ConnectionPhase::kConnected) return false;
    *id = connection_->adapterId;
    return true;
}

bool ObjectState::ShouldApplyScreenMode(const RequestTicket& ticket) {
    AutoLock lock(m_csState);
    return life_ == Life::kReady && IsCurrentConnection(ticket) && connection_->phase == ConnectionPhase::kConfirmed &&
           !connection_->dropPending && !connection_->byShutdown;
}

bool ObjectState::ShutdownMustDisconnect(const RequestTicket& ticket) {
    AutoLock lock(m_csState);
    if (!ticket.connection) return false;
    const Connection& connection = *ticket.connection;
    if (!connection.byShutdown || !connection.written) return false;
    // Reported and already ended (dropped meanwhile) needs nothing more; a CONNECT that failed
    // may still have reached the application, which is told to let it go.
    return connection.phase != ConnectionPhase::kEnded || !connection.reported;
}

UniqueHandle ObjectState::StoreWorker(WorkerKind kind, UniqueHandle thread) {
    AutoLock lock(m_csState);
    UniqueHandle previous = std::move(resources_.workers[static_cast<int>(kind)]);
    resources_.workers[static_cast<int>(kind)] = std::move(thread);
    return previous;
}

bool ObjectState::ShutDownWhenStarted() {
    AutoLock lock(m_csState);
    if (life_ != Life::kInitializing) return false;
    shutDownWhenStarted_ = true;
    return true;
}

void ObjectState::SetForTest(const StateSnapshot& snapshot) {
    AutoLock lock(m_csState);
    life_ = snapshot.life;
    scanning_ = snapshot.scanning;
    adaptersFound_ = snapshot.adaptersFound;
    window_ = snapshot.window;
    connection_ = snapshot.hasConnection ? std::make_shared<Connection>(snapshot.connection) : nullptr;
    channelSession_ = life_ == Life::kReady || life_ == Life::kShuttingDown ? 1 : kNoTraceSession;
}

StateSnapshot ObjectState::SnapshotForTest() {
    AutoLock lock(m_csState);
    StateSnapshot snapshot;
    snapshot.life = life_;
    snapshot.scanning = scanning_;
    snapshot.hasConnection = connection_ != nullptr;
    if (connection_) snapshot.connection = *connection_;
    snapshot.adaptersFound = adaptersFound_;
    snapshot.window = window_;
    return snapshot;
}

RequestTicket ObjectState::CurrentTicketForTest() {
    AutoLock lock(m_csState);
    RequestTicket ticket = TicketLocked();
    ticket.connection = connection_;
    if (connection_) ticket.adapterId = connection_->adapterId;
    return ticket;
}

DWORD ObjectState::AppProcessIdForTest() {
    AutoLock lock(m_csState);
    return resources_.app.dwProcessId;
}
