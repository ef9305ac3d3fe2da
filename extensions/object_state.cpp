#include "extensions/object_state.h"

#include <utility>

#include "automation/channel_bounds.h"

namespace {

// A client's adapter id against the connected one, as the client's own BSTR comparison
// (VarBstrCmp with the user's locale and no flags) would judge them.
bool SameAdapterForClient(const std::wstring& asked, const std::wstring& connected) {
    return ::CompareStringW(LOCALE_USER_DEFAULT, 0, asked.c_str(), static_cast<int>(asked.size()), connected.c_str(),
                            static_cast<int>(connected.size())) == CSTR_EQUAL;
}

ReasonCode ReasonOf(const PostSpec& spec, const EventInput& input) {
    return spec.reason == Reason::kIts ? input.reason : spec.fixed;
}

}  // namespace

ObjectState::ObjectState() : stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    ::InitializeConditionVariable(&delivered_);
    ::InitializeConditionVariable(&postingTurn_);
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
    switch (connection_ ? connection_->state : ConnectionState::kNone) {
    case ConnectionState::kNone: break;
    case ConnectionState::kChecking:
    case ConnectionState::kStarting:
    case ConnectionState::kSent:
    case ConnectionState::kSentDropPosted:
    case ConnectionState::kConfirmed:
    case ConnectionState::kConfirmedDropPending: word |= ST_CONNECTING; break;
    case ConnectionState::kConnected: word |= ST_CONNECTED; break;
    // A connection that Shutdown takes down counts as being taken down from its start.
    default: word |= ST_DISCONNECTING; break;
    }
    return word;
}

RequestTicket ObjectState::TicketLocked() const {
    RequestTicket ticket;
    ticket.generation = generation_;
    ticket.window = window_;
    ticket.session = channelSession_;
    ticket.connection = connection_;
    if (connection_) ticket.adapterId = connection_->adapterId;
    return ticket;
}

// The session's end: everything it held goes to the caller, and a new generation begins, so
// that nothing of the ended one changes a later one. The connection's record keeps its state:
// its requests' later events are decided by it, as those of an ended session.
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

Variant ObjectState::VariantLocked(StateEvent event, const EventInput& input) const {
    switch (event) {
    case StateEvent::kScanEnded:
        if (input.succeeded) return Variant::kSucceeded;
        return input.reason == RC_ALREADY_CONNECTED ? Variant::kAlreadyConnected : Variant::kFailed;
    case StateEvent::kConnectEnded: return input.succeeded ? Variant::kSucceeded : Variant::kFailed;
    case StateEvent::kDisconnectEnded:
    case StateEvent::kShutdownDisconnected:
        if (input.succeeded) return Variant::kSucceeded;
        return input.broken ? Variant::kBroken : Variant::kFailed;
    case StateEvent::kDiscovered:
        return static_cast<size_t>(adaptersFound_) >= kMaxApplicationItems ? Variant::kOverBound : Variant::kPlain;
    case StateEvent::kConfirmed:
    case StateEvent::kDropped:
        // A notification that names another adapter than the connection's is not about it.
        if (!input.text.empty() && connection_ && !connection_->adapterId.empty() &&
            connection_->adapterId != input.text) {
            return Variant::kOtherAdapter;
        }
        return Variant::kPlain;
    case StateEvent::kDisconnectAccepted:
        if (!input.text.empty() && connection_ && !SameAdapterForClient(input.text, connection_->adapterId)) {
            return Variant::kOtherAdapter;
        }
        return Variant::kPlain;
    case StateEvent::kSessionEnded: return input.session == channelSession_ ? Variant::kPlain : Variant::kOtherSession;
    default: return Variant::kPlain;
    }
}

Decision ObjectState::Transition(StateEvent event, RequestTicket& ticket, EventInput input) {
    Decision decision;
    {
        AutoLock lock(m_csState);
        decision.before = WordLocked();
        decision.traceSession = channelSession_;
        decision.window = ticket.generation != 0 ? ticket.window : window_;

        const bool aboutTicket = ConcernsTicketConnection(event);
        const std::shared_ptr<Connection> concerned = aboutTicket ? ticket.connection : connection_;
        const bool current =
            IsCurrent(ticket) && (!aboutTicket || (ticket.connection && ticket.connection == connection_));
        const ConnectionState connection = concerned ? concerned->state : ConnectionState::kNone;
        const Variant variant = VariantLocked(event, input);
        if (concerned) decision.adapterId = concerned->adapterId;

        size_t count = 0;
        const Row* rows = TransitionRows(&count);
        for (size_t i = 0; i < count; ++i) {
            if (!RowMatches(rows[i], event, variant, current, life_, scanning_, connection)) continue;
            decision.row = static_cast<int>(i);
            ApplyRowLocked(rows[i], decision, event, ticket, input, concerned);
            break;
        }
        // The table ends each event with a row for any other state; an event without a row is
        // a table that lost one.
        if (decision.row < 0) decision.illegal = true;
        decision.after = WordLocked();
        if (decision.postCount > 0 && !decision.delivers) {
            // A post that the effects added (a notice) is counted until it is delivered.
            decision.delivers = true;
            ++undelivered_;
        }
        NumberPostsLocked(decision);
    }
    return decision;
}

void ObjectState::NumberPostsLocked(Decision& decision) {
    if (decision.postCount > 0) decision.postingTurn = ++lastTurn_;
}

void ObjectState::WaitForPostingTurn(unsigned long long turn) {
    AutoLock lock(m_csState);
    while (postedThrough_ + 1 < turn) {
        ++waitingForPostingTurn_;
        ::SleepConditionVariableCS(&postingTurn_, m_csState.Native(), INFINITE);
        --waitingForPostingTurn_;
    }
}

void ObjectState::EndPostingTurn(unsigned long long turn) {
    {
        AutoLock lock(m_csState);
        postedThrough_ = turn;
    }
    ::WakeAllConditionVariable(&postingTurn_);
}

void ObjectState::ApplyRowLocked(const Row& row, Decision& decision, StateEvent event, RequestTicket& ticket,
                                 EventInput& input, const std::shared_ptr<Connection>& concerned) {
    undelivered_ += row.count;
    decision.illegal = row.verdict == Verdict::kIllegal;
    decision.taken = row.verdict == Verdict::kTaken;
    if (row.verdict == Verdict::kRefused) decision.refusal = row.refusal;

    // The messages, with the state as the event found it.
    const std::wstring id = concerned ? concerned->adapterId : std::wstring();
    for (const PostSpec& spec : row.posts) {
        if (spec.message == 0) continue;
        decision.delivers = true;
        const WPARAM reason = static_cast<WPARAM>(ReasonOf(spec, input));
        switch (spec.param) {
        case Param::kNone: decision.Add(spec.message, reason, 0); break;
        case Param::kCount: decision.Add(spec.message, reason, adaptersFound_); break;
        case Param::kId: decision.AddText(spec.message, reason, id); break;
        case Param::kItsId: decision.AddText(spec.message, reason, input.text); break;
        }
    }
    if (!decision.taken) return;

    switch (row.scanning) {
    case ScanChange::kKeep: break;
    case ScanChange::kStart:
        scanning_ = true;
        adaptersFound_ = 0;
        break;
    case ScanChange::kStop: scanning_ = false; break;
    }
    if (row.found == FoundChange::kOneMore) ++adaptersFound_;
    if (row.connectionChanges) {
        if (event == StateEvent::kConnectAccepted) {
            connection_ = std::move(input.connection);
            connection_->state = row.connection;
        } else if (concerned) {
            concerned->state = row.connection;
            if (row.connection == ConnectionState::kNone && connection_ == concerned) connection_.reset();
        }
    }
    switch (row.life) {
    case LifeChange::kKeep: break;
    case LifeChange::kToInitializing: life_ = Life::kInitializing; break;
    case LifeChange::kToReady: life_ = Life::kReady; break;
    case LifeChange::kToShuttingDown:
        life_ = Life::kShuttingDown;
        if (stopEvent_.IsValid()) ::SetEvent(stopEvent_.Get());
        break;
    case LifeChange::kToReset: ResetLocked(decision); break;
    }
    ApplyEffectsLocked(decision, event, ticket, input, concerned);
}

void ObjectState::ApplyEffectsLocked(Decision& decision, StateEvent event, RequestTicket& ticket, EventInput& input,
                                     const std::shared_ptr<Connection>& concerned) {
    switch (event) {
    case StateEvent::kInitializeAccepted:
        if (pendingNotice_ != 0) {
            // The ended session's outcomes outlasted Initialize's wait for them: its end is
            // told now, before anything of the new session.
            decision.window = pendingNoticeWindow_;
            decision.Add(pendingNotice_, 0, 0);
            pendingNotice_ = 0;
        }
        window_ = input.window;
        if (stopEvent_.IsValid()) ::ResetEvent(stopEvent_.Get());
        decision.ticket = TicketLocked();
        return;
    case StateEvent::kStarted:
        channelSession_ = input.session;
        resources_.app = std::move(input.app);
        decision.shutDownNow = shutDownWhenStarted_;
        shutDownWhenStarted_ = false;
        return;
    case StateEvent::kConnectChecked:
        concerned->adapterId = std::move(input.text);
        ticket.adapterId = concerned->adapterId;
        return;
    case StateEvent::kScanAccepted:
    case StateEvent::kConnectAccepted:
    case StateEvent::kDisconnectAccepted:
    case StateEvent::kShutdownBegun: decision.ticket = TicketLocked(); return;
    case StateEvent::kSessionEnded:
        decision.window = window_;
        DecideEndNotice(decision);
        return;
    default: return;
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

ConnectionState ObjectState::StateOf(const RequestTicket& ticket) {
    AutoLock lock(m_csState);
    if (!IsCurrent(ticket) || !ticket.connection || ticket.connection != connection_) return ConnectionState::kNone;
    return connection_->state;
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
    connection_ = snapshot.hasConnection && snapshot.connection.state != ConnectionState::kNone
                      ? std::make_shared<Connection>(snapshot.connection)
                      : nullptr;
    channelSession_ = life_ == Life::kReady || life_ == Life::kShuttingDown ? 1 : kNoTraceSession;
}

StateSnapshot ObjectState::SnapshotForTest() {
    AutoLock lock(m_csState);
    StateSnapshot snapshot;
    snapshot.life = life_;
    snapshot.scanning = scanning_;
    snapshot.hasConnection = connection_ != nullptr;
    if (connection_) snapshot.connection = *connection_;
    snapshot.connection.state = connection_ ? connection_->state : ConnectionState::kNone;
    snapshot.adaptersFound = adaptersFound_;
    snapshot.window = window_;
    return snapshot;
}

RequestTicket ObjectState::CurrentTicketForTest() {
    AutoLock lock(m_csState);
    return TicketLocked();
}

DWORD ObjectState::AppProcessIdForTest() {
    AutoLock lock(m_csState);
    return resources_.app.dwProcessId;
}

LONG ObjectState::UndeliveredForTest() {
    AutoLock lock(m_csState);
    return undelivered_;
}

int ObjectState::WaitingForPostingTurnForTest() {
    AutoLock lock(m_csState);
    return waitingForPostingTurn_;
}
