// The state of one CKovaExtensions object: where its session stands, whether a scan runs, the
// connection being made, held or taken down, and the requests whose outcome the client has
// still to hear of. Every change goes through Transition, under the state lock, for one short
// step: it takes the first row of the table (extensions/state_table.h) that matches the event
// and applies it. A decision says whether the event was taken, what the state became and which
// messages to post; the caller posts them (and traces) after the lock is let go, then calls
// Delivered.
//
// The state word of the interface (ST_* flags) is derived from this state; nothing stores it.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <string>

#include "base/critical_section.h"
#include "extensions/state_events.h"
#include "extensions/state_flags.h"
#include "extensions/state_table.h"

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
    // Until every earlier decision's posts are out; the caller then posts those of the decision
    // whose `postingTurn` this is, and ends its turn. Between its decision and its posts a thread
    // never blocks, so the turn always comes.
    void WaitForPostingTurn(unsigned long long turn);
    void EndPostingTurn(unsigned long long turn);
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
    // The state of the ticket's connection while it is the object's current one; kNone once it
    // has ended or its session has.
    ConnectionState StateOf(const RequestTicket& ticket);

    // The thread handle of a worker kind, in place of the previous run's (returned, to close).
    UniqueHandle StoreWorker(WorkerKind kind, UniqueHandle thread);
    // The last client released the object while it was initialising: the init worker shuts the
    // session down once it has started. False when it was not initialising.
    bool ShutDownWhenStarted();

    // For tests: puts the state in place as if events had led there (the session numbered 1
    // is open while the object is ready or shutting down); reads it back; the ticket that a
    // request accepted now would carry, with the current connection; the application's id;
    // the count of outcomes owed to the client.
    void SetForTest(const StateSnapshot& snapshot);
    StateSnapshot SnapshotForTest();
    RequestTicket CurrentTicketForTest();
    DWORD AppProcessIdForTest();
    LONG UndeliveredForTest();
    int WaitingForPostingTurnForTest();

private:
    DWORD WordLocked() const;
    bool WaitWhile(bool onlyNotInitialized, DWORD timeoutMs);
    bool IsCurrent(const RequestTicket& ticket) const { return ticket.generation == generation_; }
    RequestTicket TicketLocked() const;
    void ResetLocked(Decision& decision);
    Variant VariantLocked(StateEvent event, const EventInput& input) const;
    void ApplyRowLocked(const Row& row, Decision& decision, StateEvent event, RequestTicket& ticket,
                        EventInput& input, const std::shared_ptr<Connection>& concerned);
    // What the event does beyond the row's changes (the session's window, the started
    // application, a new connection's record, the checked adapter).
    void ApplyEffectsLocked(Decision& decision, StateEvent event, RequestTicket& ticket, EventInput& input,
                            const std::shared_ptr<Connection>& concerned);
    // Gives a decision with posts its posting turn.
    void NumberPostsLocked(Decision& decision);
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
    // Posts go out in the order of their decisions. Two threads' decisions are made one after
    // the other under the lock, but posted after it is let go: without the turns a drop decided
    // right after a confirmation could reach the client first, and a method could return
    // before its own messages were posted because another thread was still posting.
    unsigned long long lastTurn_ = 0;       // the latest decision with posts
    unsigned long long postedThrough_ = 0;  // every decision up to this one has posted
    CONDITION_VARIABLE postingTurn_;
    int waitingForPostingTurn_ = 0;
};
