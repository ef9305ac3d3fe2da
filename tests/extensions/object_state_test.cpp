// The state machine's table: docs/reference.md shows exactly the rows that decide; every event
// finds its row in every state the object can be in, and leaves a state that can exist; an event
// that a row calls "unchanged" changes nothing that a later event could see; every undo gives
// back what its acceptance counted, whenever it comes; and the outcomes of an ended session are
// posted without touching the next one.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "extensions/object_state.h"
#include "interface/kova_client.h"
#include "tests/support/paths.h"
#include "tests/support/text_file.h"

namespace {

using CS = ConnectionState;

// SnapshotOf gives this id to the connections it builds, so an event whose text is kAdapter names
// the current connection.
const wchar_t kAdapter[] = L"KOVA-7F3A-000001";
// Never the id of a connection that SnapshotOf builds. Events that carry it test that a
// notification or request about another adapter is told apart from one about the current
// connection.
const wchar_t kOtherAdapter[] = L"KOVA-7F3A-000002";
// An arbitrary handle value, not a window that exists. The tests hand it in and compare it with
// what a decision returns; nothing is posted to it here.
const HWND kWindow = reinterpret_cast<HWND>(0x1234);

// ---- States the object can be in.

struct NamedState {
    // The defaults let AllStates write a life that has neither scan nor connection as a single
    // value in braces.
    Life life = Life::kNotInitialized;
    bool scanning = false;
    ConnectionState connection = CS::kNone;
};

// Gives a state a readable name for SCOPED_TRACE. One failing assertion can stand for thousands of
// combinations, so the trace has to say which one it was.
std::string Describe(const NamedState& state) {
    return Utf8FromWide(LifeName(state.life)) + (state.scanning ? " + scanning" : "") + " · " +
           Utf8FromWide(ConnectionStateName(state.connection));
}

// Builds 44 states: two lives before the session starts, which have no scan or connection, and
// then 10 connection states while ready and 11 while shutting down, both with and without a scan,
// so 2 + 2 * 21. A new connection state has to be added to the right list here, and to CanExist,
// for the table tests to cover it.
std::vector<NamedState> AllStates() {
    std::vector<NamedState> states = {{Life::kNotInitialized}, {Life::kInitializing}};
    const CS ready[] = {CS::kNone,      CS::kChecking,          CS::kStarting,  CS::kSent,
                        CS::kSentDropPosted, CS::kConfirmed, CS::kConfirmedDropPending, CS::kConnected,
                        CS::kDisconnecting,  CS::kDisconnectingDropSeen};
    // Four states are in both lists: no connection, kConfirmedDropPending, kDisconnecting and
    // kDisconnectingDropSeen. The others belong to one life only, the same division that CanExist
    // checks.
    const CS shuttingDown[] = {CS::kNone,
                               CS::kConfirmedDropPending,
                               CS::kDisconnecting,
                               CS::kDisconnectingDropSeen,
                               CS::kStartingByShutdown,
                               CS::kSentByShutdown,
                               CS::kConfirmedByShutdown,
                               CS::kConfirmedByShutdownDropPending,
                               CS::kDisconnectingByShutdown,
                               CS::kDisconnectingByShutdownDropSeen,
                               CS::kLetGoByShutdown};
    for (bool scanning : {false, true}) {
        for (CS c : ready) states.push_back({Life::kReady, scanning, c});
        for (CS c : shuttingDown) states.push_back({Life::kShuttingDown, scanning, c});
    }
    return states;
}

// Whether a state can exist at all: what the rows may lead to.
bool CanExist(const StateSnapshot& s) {
    // The connection's state counts only while hasConnection is set; without it the snapshot is
    // read as kNone, whatever its connection field holds.
    const CS c = s.hasConnection ? s.connection.state : CS::kNone;
    // Before a session is ready there is nothing to scan or connect with, so either one left over
    // here means that a row forgot to clear it.
    if (s.life == Life::kNotInitialized || s.life == Life::kInitializing) return !s.scanning && c == CS::kNone;
    switch (c) {
    case CS::kChecking:
    case CS::kStarting:
    case CS::kSent:
    case CS::kSentDropPosted:
    case CS::kConfirmed:
    case CS::kConnected: return s.life == Life::kReady;
    case CS::kStartingByShutdown:
    case CS::kSentByShutdown:
    case CS::kConfirmedByShutdown:
    case CS::kConfirmedByShutdownDropPending:
    case CS::kDisconnectingByShutdown:
    case CS::kDisconnectingByShutdownDropSeen:
    case CS::kLetGoByShutdown: return s.life == Life::kShuttingDown;
    // Reached by the states that are valid both while ready and while shutting down, kNone among
    // them. An enumerator that is not listed above also ends here and passes in both lives.
    default: return true;
    }
}

// Turns a named state into a full snapshot for SetForTest. The fields that the name leaves open
// get fixed values, so two objects set from the same name start alike, which the comparison of
// "unchanged" events relies on.
StateSnapshot SnapshotOf(const NamedState& named) {
    StateSnapshot s;
    s.life = named.life;
    s.scanning = named.scanning;
    s.window = kWindow;
    // Not zero, so that a row which clears the number of adapters found shows in Outcome's
    // "found", as does one that raises it from 2 to 3.
    s.adaptersFound = 2;
    s.hasConnection = named.connection != CS::kNone;
    // While a connection is still being checked its adapter is not yet known to the state; the
    // ConnectChecked event brings the id in its text.
    s.connection.adapterId = named.connection == CS::kChecking ? L"" : kAdapter;
    s.connection.state = named.connection;
    return s;
}

// ---- Events, each variant with the input that brings it.

struct EventCase {
    // The defaults describe a plain event of session 1 that did not succeed, with no text. A case
    // therefore names only what differs, but the arguments are positional: to give a text, the
    // flags and the reason before it must be written out too.
    EventCase(std::string name, StateEvent event, bool succeeded = false, bool broken = false,
              ReasonCode reason = RC_SUCCESS, std::wstring text = std::wstring(), TraceSession session = 1)
        : name(std::move(name)), event(event), succeeded(succeeded), broken(broken), reason(reason),
          text(std::move(text)), session(session) {}
    std::string name;
    StateEvent event;
    bool succeeded;
    bool broken;
    ReasonCode reason;
    std::wstring text;
    // Session 1 is the one that ends an object set up by SetForTest; the case with 2 reports the
    // end of a different session.
    TraceSession session;
};

// Lists 36 variants, more than there are events, because one event can be decided by different
// rows depending on its input. Dropped, for example, comes with the connection's adapter, with no
// adapter and with another one. The table tests cover just what is listed here, so a row that
// depends on a new input needs a variant that brings it.
std::vector<EventCase> AllEvents() {
    return {
        {"InitializeAccepted", StateEvent::kInitializeAccepted},
        {"InitializeUndone", StateEvent::kInitializeUndone},
        {"Started", StateEvent::kStarted},
        {"StartFailed", StateEvent::kStartFailed, false, false, RC_KOVA_FAILED_TO_START},
        {"ScanAccepted", StateEvent::kScanAccepted},
        {"ScanUndone", StateEvent::kScanUndone},
        {"ScanEnded (succeeded)", StateEvent::kScanEnded, true},
        {"ScanEnded (failed)", StateEvent::kScanEnded, false, false, RC_INTERNAL_ERROR},
        {"ScanEnded (application connected)", StateEvent::kScanEnded, false, false, RC_ALREADY_CONNECTED},
        {"Discovered", StateEvent::kDiscovered, false, false, RC_SUCCESS, L"KOVA-7F3A-000099"},
        {"ConnectAccepted", StateEvent::kConnectAccepted},
        {"ConnectChecked", StateEvent::kConnectChecked, false, false, RC_SUCCESS, kAdapter},
        {"ConnectRefused", StateEvent::kConnectRefused},
        {"ConnectSent", StateEvent::kConnectSent},
        {"Confirmed", StateEvent::kConfirmed, false, false, RC_SUCCESS, kAdapter},
        {"Confirmed (no adapter named)", StateEvent::kConfirmed},
        {"Confirmed (another adapter)", StateEvent::kConfirmed, false, false, RC_SUCCESS, kOtherAdapter},
        {"ConnectEnded (succeeded)", StateEvent::kConnectEnded, true},
        {"ConnectEnded (failed)", StateEvent::kConnectEnded, false, false, RC_KOVA_APPLICATION_ERROR},
        {"Dropped", StateEvent::kDropped, false, false, RC_SUCCESS, kAdapter},
        {"Dropped (no adapter named)", StateEvent::kDropped},
        {"Dropped (another adapter)", StateEvent::kDropped, false, false, RC_SUCCESS, kOtherAdapter},
        {"DisconnectAccepted", StateEvent::kDisconnectAccepted},
        {"DisconnectAccepted (its adapter)", StateEvent::kDisconnectAccepted, false, false, RC_SUCCESS, kAdapter},
        {"DisconnectAccepted (another adapter)", StateEvent::kDisconnectAccepted, false, false, RC_SUCCESS, kOtherAdapter},
        {"DisconnectUndone", StateEvent::kDisconnectUndone},
        {"DisconnectEnded (succeeded)", StateEvent::kDisconnectEnded, true},
        {"DisconnectEnded (failed)", StateEvent::kDisconnectEnded, false, false, RC_NOT_CONNECTED},
        {"DisconnectEnded (pipe broken)", StateEvent::kDisconnectEnded, false, true, RC_INTERNAL_ERROR},
        {"ShutdownBegun", StateEvent::kShutdownBegun},
        {"ShutdownDisconnected (succeeded)", StateEvent::kShutdownDisconnected, true},
        {"ShutdownDisconnected (failed)", StateEvent::kShutdownDisconnected, false, false, RC_INTERNAL_ERROR},
        {"ShutdownDisconnected (pipe broken)", StateEvent::kShutdownDisconnected, false, true, RC_INTERNAL_ERROR},
        {"SessionEnded", StateEvent::kSessionEnded},
        {"SessionEnded (another session)", StateEvent::kSessionEnded, false, false, RC_SUCCESS, L"", 2},
        {"Reset", StateEvent::kReset},
    };
}

// Builds a fresh input at each call, since Transition takes it over. The two objects compared in
// the "unchanged" test therefore never share one.
EventInput InputOf(const EventCase& event) {
    EventInput input;
    input.window = kWindow;
    input.session = event.session;
    input.succeeded = event.succeeded;
    input.broken = event.broken;
    input.reason = event.reason;
    input.text = event.text;
    // ConnectAccepted is the event that brings a new connection into the state, so it alone needs
    // a record. It is made anew here, so no two objects under test hold the same one.
    if (event.event == StateEvent::kConnectAccepted) input.connection = std::make_shared<Connection>();
    return input;
}

// A request's ticket for the state: its own, or one of a request whose session ended (its
// connection a record of its own in the same state).
RequestTicket TicketFor(ObjectState& state, bool own) {
    RequestTicket ticket = state.CurrentTicketForTest();
    if (own) return ticket;
    // The tests go through far fewer than 1000 generations, so the shifted number cannot match the
    // object's current one by chance.
    ticket.generation += 1000;
    // Copying the pointer alone would leave the old ticket pointing at the same record as the
    // current one. A copied record has equal contents but another identity, as a leftover of an
    // earlier session would.
    if (ticket.connection) ticket.connection = std::make_shared<Connection>(*ticket.connection);
    return ticket;
}

// Everything a decision and the state after it show.
std::string Outcome(ObjectState& state, const Decision& decision, LONG undeliveredBefore) {
    std::ostringstream text;
    text << "row " << decision.row << (decision.taken ? " taken" : "") << (decision.illegal ? " illegal" : "")
         << " refusal 0x" << std::hex << decision.refusal << " word 0x" << decision.after << std::dec << " posts";
    for (int i = 0; i < decision.postCount; ++i) {
        const Post& post = decision.posts[i];
        text << " [" << post.message << " " << post.wParam << " " << post.count << " " << Utf8FromWide(post.text) << "]";
    }
    const StateSnapshot after = state.SnapshotForTest();
    text << " -> " << Utf8FromWide(LifeName(after.life)) << (after.scanning ? "+scanning" : "") << " "
         << Utf8FromWide(ConnectionStateName(after.hasConnection ? after.connection.state : CS::kNone)) << " "
         << Utf8FromWide(after.connection.adapterId) << " found " << after.adaptersFound << " owed "
         << state.UndeliveredForTest() - undeliveredBefore;
    return text.str();
}

// ---- The reference shows the table that decides.

TEST(StateTableTest, TheReferenceShowsExactlyThePrintedTable) {
    // ReadUtf8File returns wide text, which is turned back into UTF-8 because the markers and the
    // printed table are narrow strings.
    const std::string reference = Utf8FromWide(ReadUtf8File(WinePathFromUnix(KOVA_REFERENCE_PATH)));
    ASSERT_FALSE(reference.empty()) << KOVA_REFERENCE_PATH;
    const size_t begin = reference.find(kTransitionTableBegin);
    ASSERT_NE(std::string::npos, begin) << "the marker before the table";
    // The table begins on the line after the marker, so anything else on the marker's own line is
    // left out of the comparison.
    const size_t from = reference.find('\n', begin) + 1;
    const size_t end = reference.find(kTransitionTableEnd, from);
    ASSERT_NE(std::string::npos, end) << "the marker after the table";
    // Takes everything up to the first character of the end marker. The line break after the last
    // row is included, so it is compared as well.
    std::string shown = reference.substr(from, end - from);
    // The file may have Windows line ends.
    std::string plain;
    // Only carriage returns are dropped. Any other difference, even in spacing, makes the
    // comparison fail.
    for (char ch : shown) {
        if (ch != '\r') plain += ch;
    }
    EXPECT_EQ(PrintTransitionTable(), plain) << "docs/reference.md's table is not the code's: run "
                                                "tools/update-transition-table.sh";
}

// ---- Every event finds its row in every state, and leaves a state that can exist.

TEST(StateTableTest, EveryEventFindsARowInEveryStateAndLeavesAStateThatCanExist) {
    int decided = 0;
    for (const EventCase& event : AllEvents()) {
        for (const NamedState& before : AllStates()) {
            // Each event is tried with the ticket of the current request and with one from an
            // ended session, because rows can match on that difference.
            for (bool own : {true, false}) {
                SCOPED_TRACE(event.name + " in " + Describe(before) + (own ? "" : ", its session ended"));
                ObjectState state;
                state.SetForTest(SnapshotOf(before));
                // The ticket has to be taken after SetForTest, as it describes the request and
                // connection that the object holds at that moment.
                RequestTicket ticket = TicketFor(state, own);
                const Decision decision = state.Transition(event.event, ticket, InputOf(event));
                // A negative row means that the table has a gap. Being an ASSERT, it ends the
                // whole test at the first gap, and the trace names the event, the state and the
                // ticket.
                ASSERT_GE(decision.row, 0) << "no row decides";
                EXPECT_TRUE(CanExist(state.SnapshotForTest())) << Outcome(state, decision, 0);
                // Whatever is posted goes to the request's window, or for the application's own
                // notifications to the object's.
                if (decision.postCount > 0) {
                    EXPECT_EQ(kWindow, decision.window);
                    EXPECT_TRUE(decision.delivers);
                }
                ++decided;
            }
        }
    }
    // 36 events in 44 states with 2 tickets make 3168 decisions. The check fails if a combination
    // is ever skipped inside the loops.
    EXPECT_EQ(AllEvents().size() * AllStates().size() * 2, static_cast<size_t>(decided));
}

// ---- "Unchanged" hides nothing: the outcome of every next event is the same with and without
// the event that a row calls unchanged.

TEST(StateTableTest, AnUnchangedEventChangesNothingThatALaterEventSees) {
    size_t rowCount = 0;
    const Row* rows = TransitionRows(&rowCount);
    // A row counts as unchanged when it takes the event and keeps the life, the scan, the number
    // found and the connection. What it posts is not looked at, so such a row may still send a
    // message.
    auto unchanged = [&](int row) {
        const Row& r = rows[row];
        return r.verdict == Verdict::kTaken && r.life == LifeChange::kKeep && r.scanning == ScanChange::kKeep &&
               r.found == FoundChange::kKeep && !r.connectionChanges;
    };
    int pairs = 0;
    std::vector<bool> seen(rowCount, false);
    for (const NamedState& start : AllStates()) {
        for (const EventCase& first : AllEvents()) {
            // The probe only finds out which row decides and is then thrown away. The comparison
            // below starts again from two new objects in the same state.
            ObjectState probe;
            probe.SetForTest(SnapshotOf(start));
            RequestTicket probeTicket = TicketFor(probe, true);
            const Decision decision = probe.Transition(first.event, probeTicket, InputOf(first));
            // The test for a negative row must come first, since unchanged uses the number as an
            // index into the rows.
            if (decision.row < 0 || !unchanged(decision.row)) continue;
            seen[decision.row] = true;
            for (const EventCase& next : AllEvents()) {
                SCOPED_TRACE(first.name + " (row " + std::to_string(decision.row) + ") in " + Describe(start) +
                             ", then " + next.name);
                // Both objects start from the same snapshot, and only the second one gets the
                // first event. Any difference after the next event must therefore come from that
                // first event.
                ObjectState without;
                without.SetForTest(SnapshotOf(start));
                ObjectState with;
                with.SetForTest(SnapshotOf(start));
                RequestTicket firstTicket = TicketFor(with, true);
                with.Transition(first.event, firstTicket, InputOf(first));

                // Each object needs a ticket of its own, taken after the first event. A ticket
                // from one object would not belong to the other's request.
                RequestTicket a = TicketFor(without, true);
                RequestTicket b = TicketFor(with, true);
                // Read just before the next event, so that anything the first event added to the
                // count is not charged to the next one.
                const LONG owedWithout = without.UndeliveredForTest();
                const LONG owedWith = with.UndeliveredForTest();
                const Decision alone = without.Transition(next.event, a, InputOf(next));
                const Decision after = with.Transition(next.event, b, InputOf(next));
                EXPECT_EQ(Outcome(without, alone, owedWithout), Outcome(with, after, owedWith));
                ++pairs;
            }
        }
    }
    for (size_t i = 0; i < rowCount; ++i) {
        // Rows for tickets of an ended session are excused, because this test uses current tickets
        // only and cannot reach them. Any other unchanged row that was not reached points to a
        // state or an event variant missing from the lists above.
        if (unchanged(static_cast<int>(i)) && rows[i].ticket != TicketMatch::kEnded) {
            EXPECT_TRUE(seen[i]) << "row " << i << " (unchanged) was never reached";
        }
    }
    // Without this the test would also pass if no row counted as unchanged and nothing had been
    // compared.
    EXPECT_GT(pairs, 0);
}

// ---- The count of owed outcomes: every undo gives back what its acceptance counted, also when
// the application ended the session in between.

TEST(StateTableTest, EveryUndoGivesBackItsCountAlsoAfterTheSessionEnded) {
    // Pairs an acceptance with its undo and with the connection state in which the acceptance is
    // taken. For a connection the pair starts at ConnectChecked, the step at which its outcome
    // becomes owed.
    struct Case {
        const char* what;
        StateEvent accept;
        StateEvent undo;
        CS connection;
    } cases[] = {
        {"scan", StateEvent::kScanAccepted, StateEvent::kScanUndone, CS::kNone},
        {"connection", StateEvent::kConnectChecked, StateEvent::kConnectRefused, CS::kChecking},
        {"disconnection", StateEvent::kDisconnectAccepted, StateEvent::kDisconnectUndone, CS::kConnected},
    };
    for (const Case& c : cases) {
        for (bool sessionEnds : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (sessionEnds ? ", the session ending in between" : ""));
            ObjectState state;
            state.SetForTest(SnapshotOf({Life::kReady, false, c.connection}));
            RequestTicket ticket = state.CurrentTicketForTest();
            EventInput accepting;
            // ConnectChecked must name the adapter that was checked. The other two acceptances
            // need no text.
            accepting.text = c.accept == StateEvent::kConnectChecked ? kAdapter : L"";
            Decision accepted = state.Transition(c.accept, ticket, std::move(accepting));
            ASSERT_TRUE(accepted.taken);
            // A connection keeps the ticket it already had while being checked, whereas a scan or
            // a disconnection gets its ticket from the decision that accepted it. The undo must
            // use the right one to be matched with its acceptance.
            RequestTicket& undoing = c.accept == StateEvent::kConnectChecked ? ticket : accepted.ticket;
            EXPECT_EQ(1, state.UndeliveredForTest());
            if (sessionEnds) {
                RequestTicket none;
                EventInput ended;
                ended.session = 1;
                const Decision end = state.Transition(StateEvent::kSessionEnded, none, std::move(ended));
                ASSERT_TRUE(end.taken);
                HWND window = nullptr;
                Post notice;
                // The end of the session may owe a delivery of its own. It is settled here, so
                // that the final count shows only what the acceptance and its undo left behind.
                if (end.delivers) state.Delivered(&window, &notice);
            }
            const Decision undone = state.Transition(c.undo, undoing);
            EXPECT_FALSE(undone.illegal);
            HWND window = nullptr;
            Post notice;
            if (undone.delivers) state.Delivered(&window, &notice);
            // The count goes from 1 after the acceptance back to 0. An undo that did nothing once
            // the session had ended would leave it at 1 for good.
            EXPECT_EQ(0, state.UndeliveredForTest()) << "Initialize and Shutdown would wait for it";
            EXPECT_TRUE(state.WaitUntilDelivered(0));
        }
    }
}

// ---- An outcome whose session has ended changes nothing of the next one, and still reaches its
// own window.

TEST(ObjectStateTest, AnOutcomeOfAnEndedSessionIsPostedAndChangesNothing) {
    ObjectState state;
    const HWND oldWindow = reinterpret_cast<HWND>(0x1000);
    StateSnapshot scanning;
    scanning.life = Life::kReady;
    scanning.scanning = true;
    scanning.window = oldWindow;
    state.SetForTest(scanning);
    // Taken while the first session is still running. The ticket then outlives that session, as it
    // would in the hands of a worker that is still scanning.
    RequestTicket oldScan = state.CurrentTicketForTest();
    EventInput ended;
    ended.session = 1;
    ASSERT_TRUE(state.Transition(StateEvent::kSessionEnded, oldScan, std::move(ended)).taken);

    // A new session is scanning when the old scan's worker ends.
    EventInput accepted;
    accepted.window = reinterpret_cast<HWND>(0x2000);
    RequestTicket none;
    ASSERT_TRUE(state.Transition(StateEvent::kInitializeAccepted, none, std::move(accepted)).taken);
    EventInput started;
    started.session = 2;
    // Started must carry the ticket of the new initialization, so it is fetched only after
    // InitializeAccepted has been taken.
    RequestTicket init = state.CurrentTicketForTest();
    ASSERT_TRUE(state.Transition(StateEvent::kStarted, init, std::move(started)).taken);
    // The new session needs a scan of its own; otherwise the last check could not show whether the
    // old outcome had wrongly cleared the scanning flag.
    ASSERT_TRUE(state.Transition(StateEvent::kScanAccepted, none).taken);

    EventInput failed;
    failed.reason = RC_INTERNAL_ERROR;
    const Decision decision = state.Transition(StateEvent::kScanEnded, oldScan, std::move(failed));
    // Not taken and not illegal: the late outcome is expected, leaves the state as it is and still
    // brings its one post.
    EXPECT_FALSE(decision.taken);
    EXPECT_FALSE(decision.illegal);
    ASSERT_EQ(1, decision.postCount);
    EXPECT_EQ(static_cast<UINT>(WM_KOVA_SCAN_COMPLETE), decision.posts[0].message);
    EXPECT_EQ(oldWindow, decision.window);
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED | ST_SCANNING), state.Word()) << "the new scan goes on";
}

// Accepted requests are counted until their outcome is delivered, and so is every post that the
// application's own notifications bring: that is what Shutdown waits for.
TEST(ObjectStateTest, UndeliveredOutcomesAreCountedUntilDelivered) {
    // The count runs 0, 1 with the scan accepted, 2 with the discovery, 1 once that is delivered,
    // and 0 once the scan's outcome is. ScanEnded adds nothing, because its outcome was already
    // counted at the acceptance.
    ObjectState state;
    StateSnapshot ready;
    ready.life = Life::kReady;
    state.SetForTest(ready);
    EXPECT_TRUE(state.WaitUntilDelivered(0));
    RequestTicket none;
    Decision scan = state.Transition(StateEvent::kScanAccepted, none);
    ASSERT_TRUE(scan.taken);
    EventInput discovered;
    discovered.text = L"KOVA-7F3A-000001";
    const Decision post = state.Transition(StateEvent::kDiscovered, none, std::move(discovered));
    ASSERT_TRUE(post.delivers);
    EXPECT_FALSE(state.WaitUntilDelivered(0));
    HWND window = nullptr;
    Post notice;
    // Delivered lowers the count by one and returns whether the notice of the application's end is
    // now due. No such message was set here, so it stays false.
    EXPECT_FALSE(state.Delivered(&window, &notice));  // the discovery
    EXPECT_FALSE(state.WaitUntilDelivered(0)) << "the scan's outcome is still to come";
    EventInput succeeded;
    succeeded.succeeded = true;
    const Decision outcome = state.Transition(StateEvent::kScanEnded, scan.ticket, std::move(succeeded));
    ASSERT_TRUE(outcome.delivers);
    EXPECT_FALSE(state.Delivered(&window, &notice));
    EXPECT_TRUE(state.WaitUntilDelivered(0));
}

// Posts go out in the order of their decisions, whichever thread comes to post first: a drop
// decided right after the confirmation's WM_KOVA_CONNECTED waits for the confirmation's thread
// to post, and a thread whose turn it is posts its own messages before it goes on.
TEST(ObjectStateTest, PostsGoOutInTheOrderOfTheirDecisions) {
    ObjectState state;
    state.SetForTest(SnapshotOf({Life::kReady, false, CS::kSent}));
    RequestTicket connect = state.CurrentTicketForTest();
    EventInput confirmed;
    confirmed.succeeded = true;
    const Decision first = state.Transition(StateEvent::kConnectEnded, connect, std::move(confirmed));
    ASSERT_EQ(1, first.postCount);
    ASSERT_EQ(static_cast<UINT>(WM_KOVA_CONNECTED), first.posts[0].message);
    RequestTicket none;
    const Decision second = state.Transition(StateEvent::kDropped, none);
    ASSERT_EQ(1, second.postCount);
    ASSERT_EQ(static_cast<UINT>(WM_KOVA_DISCONNECTED), second.posts[0].message);
    // A decision that posts must hold a turn other than 0, and a later decision a higher one; the
    // waiting below depends on that order.
    ASSERT_NE(0u, first.postingTurn);
    ASSERT_LT(first.postingTurn, second.postingTurn);

    // The drop's thread comes first and waits; the confirmation's thread posts, then ends its turn.
    std::vector<UINT> posted;
    // The vector has no lock. The turns keep the two threads apart: this one appends only after
    // the first turn has ended, and the main thread reads the result only after the join.
    std::thread drop([&] {
        state.WaitForPostingTurn(second.postingTurn);
        posted.push_back(second.posts[0].message);
        state.EndPostingTurn(second.postingTurn);
    });
    // Waits at most 10 seconds for the drop's thread to get in line, so that a thread which never
    // waits makes the test fail and not hang.
    const ULONGLONG deadline = ::GetTickCount64() + 10000;
    while (state.WaitingForPostingTurnForTest() < 1 && ::GetTickCount64() < deadline) ::Sleep(1);
    EXPECT_EQ(1, state.WaitingForPostingTurnForTest()) << "the drop's thread waits for the confirmation's";
    state.WaitForPostingTurn(first.postingTurn);  // its turn: returns at once
    posted.push_back(first.posts[0].message);
    // Ending the turn is what releases the drop's thread, so it must follow the append; the other
    // way round, the two messages could change places.
    state.EndPostingTurn(first.postingTurn);
    drop.join();
    EXPECT_EQ((std::vector<UINT>{WM_KOVA_CONNECTED, WM_KOVA_DISCONNECTED}), posted);
    EXPECT_EQ(0, state.WaitingForPostingTurnForTest());
}

// The notice of the application's end, for a client that asked for it: after the reset and
// after every other message of the session, whoever delivers the last of them.
TEST(ObjectStateTest, TheApplicationsEndIsNoticedAfterTheSessionsLastMessage) {
    const UINT kNotice = WM_APP + 7;
    struct Case {
        const char* what;
        bool connected;
        bool scanning;
    } cases[] = {{"idle", false, false}, {"connected", true, false}, {"scanning", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectState state;
        state.SetApplicationEndedMessage(kNotice);
        // The snapshot never has the scan running. The scan is started by an event below, so that
        // its outcome is counted as owed and has a ticket to end it with.
        state.SetForTest(SnapshotOf({Life::kReady, false, c.connected ? CS::kConnected : CS::kNone}));
        RequestTicket scan;
        if (c.scanning) {
            RequestTicket none;
            Decision accepted = state.Transition(StateEvent::kScanAccepted, none);
            ASSERT_TRUE(accepted.taken);
            scan = accepted.ticket;
        }
        RequestTicket none;
        EventInput ended;
        ended.session = 1;
        const Decision end = state.Transition(StateEvent::kSessionEnded, none, std::move(ended));
        ASSERT_TRUE(end.taken);
        EXPECT_EQ(0u, end.after) << "reset before the client hears of the end";
        // The object is already reset at this point, yet the decision still names the window of
        // the session that ended, where its messages have to go.
        EXPECT_EQ(kWindow, end.window);
        std::vector<UINT> posted;
        for (int i = 0; i < end.postCount; ++i) posted.push_back(end.posts[i].message);
        HWND noticeWindow = nullptr;
        Post notice;
        // Delivered is called only when the decision has something to deliver; an extra call would
        // lower the count for a message that never existed.
        bool due = end.delivers && state.Delivered(&noticeWindow, &notice);
        if (c.scanning) {
            EXPECT_FALSE(due) << "the scan's outcome comes first";
            const Decision outcome = state.Transition(StateEvent::kScanEnded, scan);
            for (int i = 0; i < outcome.postCount; ++i) posted.push_back(outcome.posts[i].message);
            // The scan's outcome was the last thing owed, so it is this delivery that makes the
            // notice due, even though the session ended earlier.
            due = state.Delivered(&noticeWindow, &notice);
        }
        if (due) {
            EXPECT_EQ(kWindow, noticeWindow);
            posted.push_back(notice.message);
            // The notice is itself a message that must be reported as delivered. The answer is
            // false this time, so the notice is given once and does not call for another.
            EXPECT_FALSE(state.Delivered(&noticeWindow, &notice));
        }
        // Idle expects only the notice, connected expects WM_KOVA_DISCONNECTED before it, and
        // scanning expects WM_KOVA_SCAN_COMPLETE before it.
        std::vector<UINT> expected;
        if (c.connected) expected.push_back(WM_KOVA_DISCONNECTED);
        if (c.scanning) expected.push_back(WM_KOVA_SCAN_COMPLETE);
        expected.push_back(kNotice);
        EXPECT_EQ(expected, posted);
        EXPECT_TRUE(state.WaitUntilDelivered(0));
    }
}

TEST(ObjectStateTest, ANoticeStillDueWhenInitializeIsAcceptedGoesFirstAndNoneForShutdown) {
    const UINT kNotice = WM_APP + 7;
    HWND oldWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
    HWND newWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x5678));
    ObjectState state;
    state.SetApplicationEndedMessage(kNotice);
    StateSnapshot ready;
    ready.life = Life::kReady;
    ready.window = oldWindow;
    state.SetForTest(ready);
    RequestTicket none;
    // The outstanding outcome holds the notice back when the session ends, which leaves it still
    // due when the next Initialize is accepted.
    ASSERT_TRUE(state.Transition(StateEvent::kScanAccepted, none).taken);  // its outcome never comes
    EventInput ended;
    ended.session = 1;
    ASSERT_TRUE(state.Transition(StateEvent::kSessionEnded, none, std::move(ended)).taken);
    EventInput initialize;
    initialize.window = newWindow;
    // Accepting the new session sends the held notice as its only post. It goes to the old window
    // although the input already names the new one.
    const Decision accepted = state.Transition(StateEvent::kInitializeAccepted, none, std::move(initialize));
    ASSERT_TRUE(accepted.taken);
    ASSERT_EQ(1, accepted.postCount);
    EXPECT_EQ(kNotice, accepted.posts[0].message);
    EXPECT_EQ(oldWindow, accepted.window) << "to the window of the session that ended";

    // The client's own Shutdown is no end to tell of.
    ObjectState closing;
    closing.SetApplicationEndedMessage(kNotice);
    closing.SetForTest(ready);
    Decision begun = closing.Transition(StateEvent::kShutdownBegun, none);
    ASSERT_TRUE(begun.taken);
    // Reset carries the ticket that ShutdownBegun gave out, which makes it the end of that same
    // shutdown.
    const Decision reset = closing.Transition(StateEvent::kReset, begun.ticket);
    EXPECT_EQ(0, reset.postCount);
    HWND window = nullptr;
    Post notice;
    // Checks the second way in which a notice could come: not as a post of the reset, but as one
    // that falls due at a delivery.
    EXPECT_FALSE(closing.Delivered(&window, &notice));
}

}  // namespace
