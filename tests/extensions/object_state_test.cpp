// The transition function against the table that docs/reference.md gives for it: every state the
// object can be in, with every event, is taken or refused as the table says, becomes the state it
// says and posts what it says. The table is the documentation, so the two cannot drift apart.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "extensions/object_state.h"
#include "interface/kova_client.h"
#include "tests/support/paths.h"
#include "tests/support/text_file.h"

namespace {

// ---- States, named as the table names them.

struct NamedState {
    // These defaults are the state before any session. ExpectedFrom takes a default NamedState as
    // the end of a whole session, and AllStates names just the life for its first two states and
    // leaves the rest to these values.
    Life life = Life::kNotInitialized;
    bool scanning = false;
    std::string connection = "no connection";
};

// The words must be spelled as the table spells them, because TermMatches compares them with the
// cell text. A value outside the enumeration becomes "?", which no life named in a cell equals, so
// it can match nothing but "any" or "any other".
const char* LifeName(Life life) {
    switch (life) {
    case Life::kNotInitialized: return "NotInitialized";
    case Life::kInitializing: return "Initializing";
    case Life::kReady: return "Ready";
    case Life::kShuttingDown: return "ShuttingDown";
    }
    return "?";
}

// The test compares states through this text, so a mismatch reads as two lines of words. It covers
// life, scanning and connection; other fields of the snapshot, such as the window or the adapter
// count, are not part of the comparison.
std::string Describe(const NamedState& state) {
    return std::string(LifeName(state.life)) + (state.scanning ? " + scanning" : "") + " · " + state.connection;
}

// The connection's name: its phase and the flags that change what comes next.
std::string ConnectionName(const StateSnapshot& snapshot) {
    // A missing connection and one in phase kEnded get the same name, since the table makes no
    // difference between them.
    if (!snapshot.hasConnection) return "no connection";
    const Connection& c = snapshot.connection;
    const std::string byShutdown = c.byShutdown ? " by Shutdown" : "";
    switch (c.phase) {
    case ConnectionPhase::kChecking: return "Checking";
    case ConnectionPhase::kStarting: return "Starting" + byShutdown;
    // The first flag that applies wins: a connection sent by Shutdown is named so even if its drop
    // has been posted too.
    case ConnectionPhase::kSent: return c.byShutdown ? "Sent by Shutdown" : c.dropPosted ? "Sent, drop posted" : "Sent";
    // Here both flags can show. With byShutdown and dropPending set the name would be "Confirmed
    // by Shutdown, drop pending", which is not among the states of AllStates and so shows up as a
    // mismatch unless a row's outcome names it.
    case ConnectionPhase::kConfirmed: return "Confirmed" + byShutdown + (c.dropPending ? ", drop pending" : "");
    case ConnectionPhase::kConnected: return "Connected";
    case ConnectionPhase::kDisconnecting: return "Disconnecting" + byShutdown;
    case ConnectionPhase::kEnded: return "no connection";
    }
    return "?";
}

// This is the way back from SnapshotOf: for each state in AllStates, building the snapshot and
// naming it again gives the same words. A new flag has to be added to both directions, or the
// names stop agreeing.
NamedState NameOf(const StateSnapshot& snapshot) {
    NamedState named;
    named.life = snapshot.life;
    named.scanning = snapshot.scanning;
    named.connection = ConnectionName(snapshot);
    return named;
}

const wchar_t kAdapter[] = L"KOVA-7F3A-000001";

// The snapshot of a named state, as the events would have left it.
StateSnapshot SnapshotOf(const NamedState& named, HWND window) {
    StateSnapshot s;
    s.life = named.life;
    s.scanning = named.scanning;
    s.window = window;
    // PostText writes a scan's count of 2 as plain ", count", so this number and the one there
    // have to stay equal.
    s.adaptersFound = 2;
    const std::string& c = named.connection;
    // hasConnection stays false here, so CurrentTicketForTest may give a ticket without a
    // connection; the table test then supplies one.
    if (c == "no connection") return s;
    s.hasConnection = true;
    Connection& connection = s.connection;
    connection.adapterId = kAdapter;
    connection.byShutdown = c.find("by Shutdown") != std::string::npos;
    connection.dropPending = c.find("drop pending") != std::string::npos;
    connection.dropPosted = c.find("drop posted") != std::string::npos;
    // The phase is the text up to the first space or comma: "Sent, drop posted" gives "Sent" and
    // "Starting by Shutdown" gives "Starting". A name without either is taken whole, because
    // substr accepts npos as its length.
    const std::string phase = c.substr(0, c.find_first_of(" ,"));
    static const std::map<std::string, ConnectionPhase> phases = {
        {"Checking", ConnectionPhase::kChecking},   {"Starting", ConnectionPhase::kStarting},
        {"Sent", ConnectionPhase::kSent},           {"Confirmed", ConnectionPhase::kConfirmed},
        {"Connected", ConnectionPhase::kConnected}, {"Disconnecting", ConnectionPhase::kDisconnecting}};
    // at() throws for a phase that is not in the map, so a misspelt state in AllStates stops the
    // test instead of running as kChecking or some other default.
    connection.phase = phases.at(phase);
    // These two follow from the phase: written holds from Sent onwards, reported for Connected and
    // Disconnecting alone. Confirmed is therefore written but not yet reported, which is the
    // difference between a connection under way and one the client has been told of.
    connection.written = phase != "Checking" && phase != "Starting";
    connection.reported = phase == "Connected" || phase == "Disconnecting";
    return s;
}

// Every state the object can be in.
std::vector<NamedState> AllStates() {
    // The first two states exist without a scan or a connection. The loop adds 9 connections for
    // Ready and 7 for ShuttingDown, each with and without a scan, so there are 2 + 2 * 16 = 34
    // states in all.
    std::vector<NamedState> states = {{Life::kNotInitialized}, {Life::kInitializing}};
    const char* ready[] = {"no connection", "Checking",  "Starting",  "Sent",         "Sent, drop posted",
                           "Confirmed",     "Confirmed, drop pending", "Connected", "Disconnecting"};
    // Names without "by Shutdown" in this list leave byShutdown false: they stand for a connection
    // that is ending for another cause while the object shuts down.
    const char* shuttingDown[] = {"no connection",         "Starting by Shutdown",    "Sent by Shutdown",
                                  "Confirmed by Shutdown", "Confirmed, drop pending", "Disconnecting",
                                  "Disconnecting by Shutdown"};
    for (bool scanning : {false, true}) {
        for (const char* c : ready) states.push_back({Life::kReady, scanning, c});
        for (const char* c : shuttingDown) states.push_back({Life::kShuttingDown, scanning, c});
    }
    return states;
}

// ---- Events, with the input each one brings in this test.

struct EventCase {
    std::string name;  // as the table's first column writes it
    StateEvent event;
    bool succeeded = false;
    bool broken = false;
    ReasonCode reason = RC_SUCCESS;
};

// One StateEvent can appear several times, told apart by the outcome in brackets, and each name
// must equal the table's first column exactly. A reason other than RC_SUCCESS is given to the
// failing cases so that PostText can recognise it in a post as the event's own.
std::vector<EventCase> AllEvents() {
    return {
        {"InitializeAccepted", StateEvent::kInitializeAccepted},
        {"InitializeUndone", StateEvent::kInitializeUndone},
        {"Started", StateEvent::kStarted},
        {"StartFailed", StateEvent::kStartFailed, false, false, RC_KOVA_FAILED_TO_START},
        {"ScanAccepted", StateEvent::kScanAccepted},
        {"ScanUndone", StateEvent::kScanUndone},
        {"ScanEnded (succeeded)", StateEvent::kScanEnded, true, false, RC_SUCCESS},
        {"ScanEnded (failed)", StateEvent::kScanEnded, false, false, RC_INTERNAL_ERROR},
        {"Discovered", StateEvent::kDiscovered},
        {"ConnectAccepted", StateEvent::kConnectAccepted},
        {"ConnectChecked", StateEvent::kConnectChecked},
        {"ConnectRefused", StateEvent::kConnectRefused},
        {"ConnectSent", StateEvent::kConnectSent},
        {"Confirmed", StateEvent::kConfirmed},
        {"ConnectEnded (succeeded)", StateEvent::kConnectEnded, true},
        {"ConnectEnded (failed)", StateEvent::kConnectEnded, false, false, RC_KOVA_APPLICATION_ERROR},
        {"Dropped", StateEvent::kDropped},
        {"DisconnectAccepted", StateEvent::kDisconnectAccepted},
        {"DisconnectUndone", StateEvent::kDisconnectUndone},
        {"DisconnectEnded (succeeded)", StateEvent::kDisconnectEnded, true},
        {"DisconnectEnded (failed)", StateEvent::kDisconnectEnded, false, false, RC_NOT_CONNECTED},
        {"DisconnectEnded (pipe broken)", StateEvent::kDisconnectEnded, false, true, RC_INTERNAL_ERROR},
        {"ShutdownBegun", StateEvent::kShutdownBegun},
        {"ShutdownDisconnected (succeeded)", StateEvent::kShutdownDisconnected, true},
        {"ShutdownDisconnected (failed)", StateEvent::kShutdownDisconnected, false, false, RC_INTERNAL_ERROR},
        {"SessionEnded", StateEvent::kSessionEnded},
        {"Reset", StateEvent::kReset},
    };
}

// ---- The documented table.

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    // Empty parts are kept and there is at least one part, even for empty text: "|a|b|" split at
    // "|" gives "", "a", "b", "". The separator must not be empty, or the search would never move
    // forward.
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + separator.size();
    }
}

// Only spaces are cut, not tabs or line ends. A cell of nothing but spaces becomes empty, and that
// case has to return early because find_last_not_of would have no position to give.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

struct Row {
    std::string event;
    std::string inState;
    std::string becomes;
    std::string posts;
    // The line number is for the failure messages. The used flag is set when the row decides a
    // case, and rows that never do are reported at the end of the test.
    int line = 0;
    bool used = false;
};

std::vector<Row> DocumentedTable() {
    // The text goes back to UTF-8 because the cells are compared byte for byte with the narrow
    // literals here, among them the middle dot and the long dash.
    std::istringstream file(Utf8FromWide(ReadUtf8File(WinePathFromUnix(KOVA_REFERENCE_PATH))));
    std::vector<Row> rows;
    std::string line;
    bool inTable = false;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        // rfind with position 0 tests for a prefix. The header must have exactly these words and
        // spaces; if it is changed, no row is read and the size check at the start of the test
        // fails.
        if (line.rfind("| event | in state | becomes | posts |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.rfind("|---", 0) == 0) continue;
        // The first line without a leading bar ends the table, so later tables in the document are
        // not read, and a blank line in the middle would cut this one short.
        if (line.rfind("|", 0) != 0) break;
        const std::vector<std::string> cells = Split(line, "|");
        // Four columns between outer bars split into six parts, of which the first and the last
        // lie outside the bars. Cells 1 to 4 are the columns, and a shorter line is passed over.
        if (cells.size() < 6) continue;
        rows.push_back({Trim(cells[1]), Trim(cells[2]), Trim(cells[3]), Trim(cells[4]), number});
    }
    return rows;
}

// "Ready + scanning · Sent or Confirmed", "any + scanning", "Ready or ShuttingDown · Sent",
// "any other". A term without " · " matches any connection; without " + scanning", either.
const std::string kDot = " · ";

// For "Ready + scanning · Sent or Confirmed" the life becomes "Ready", a scan is required, and the
// connection must equal "Sent" or "Confirmed" as a whole. "Sent" thus does not cover "Sent, drop
// posted", which needs to be named itself.
bool TermMatches(const std::string& term, const NamedState& state) {
    const size_t dot = term.find(kDot);
    std::string life = dot == std::string::npos ? term : term.substr(0, dot);
    const bool wantsScanning = life.find(" + scanning") != std::string::npos;
    if (wantsScanning) life = life.substr(0, life.find(" + scanning"));
    if (wantsScanning && !state.scanning) return false;
    if (life != "any" && life != LifeName(state.life)) return false;
    if (dot == std::string::npos) return true;
    for (const std::string& connection : Split(term.substr(dot + kDot.size()), " or ")) {
        if (connection == state.connection) return true;
    }
    return false;
}

bool Matches(const std::string& pattern, const NamedState& state) {
    // This matches every state, so such a row has to stand below the specific rows of its event:
    // the test takes the first row that matches.
    if (pattern == "any other") return true;
    // "Ready or ShuttingDown · Sent" names two lives with one connection part.
    const size_t dot = pattern.find(kDot);
    // Only the part before the dot is split into lives here; an " or " among the connections is
    // left for TermMatches. The dot stays at the front of the connection part, so "Ready or
    // ShuttingDown · Sent" is tried as "Ready · Sent" and then as "ShuttingDown · Sent".
    const std::string lives = dot == std::string::npos ? pattern : pattern.substr(0, dot);
    const std::string connection = dot == std::string::npos ? std::string() : pattern.substr(dot);
    for (const std::string& life : Split(lives, " or ")) {
        if (TermMatches(life + connection, state)) return true;
    }
    return false;
}

// At most one of the three flags is set. With none of them the event is ignored, and the state
// after it is the state before, as it also is for a refused or illegal event.
struct Expected {
    bool taken = false;
    bool illegal = false;
    bool refused = false;
    std::string refusal;
    NamedState after;
};

// "refused: E_CONNECTED", "ignored", "illegal", "unchanged", or changes: "ShuttingDown; Sent by
// Shutdown", "not scanning", "NotInitialized" (the whole session's end).
Expected ExpectedFrom(const std::string& becomes, const NamedState& before) {
    Expected expected;
    expected.after = before;
    if (becomes.rfind("refused: ", 0) == 0) {
        expected.refused = true;
        // "refused: " is 9 characters long, so what remains is the name of the return code, such
        // as "E_CONNECTED".
        expected.refusal = becomes.substr(9);
        return expected;
    }
    if (becomes == "ignored") return expected;
    if (becomes == "illegal") {
        expected.illegal = true;
        return expected;
    }
    expected.taken = true;
    if (becomes == "unchanged") return expected;
    // Changes are applied from left to right to the state before, and what is not named stays.
    // From "Ready + scanning · Sent", the cell "ShuttingDown; Sent by Shutdown" gives
    // "ShuttingDown + scanning · Sent by Shutdown".
    for (const std::string& change : Split(becomes, "; ")) {
        if (change == "NotInitialized") {
            // The whole state is replaced, so a scan and a connection vanish with the session
            // without being named in the cell.
            expected.after = NamedState();
        } else if (change == "Initializing") {
            expected.after.life = Life::kInitializing;
        } else if (change == "Ready") {
            expected.after.life = Life::kReady;
        } else if (change == "ShuttingDown") {
            expected.after.life = Life::kShuttingDown;
        } else if (change == "scanning") {
            expected.after.scanning = true;
        } else if (change == "not scanning") {
            expected.after.scanning = false;
        } else {
            // Any other word is taken as the connection's new name. A misspelt change is therefore
            // not lost: it turns up in the comparison as a connection that the object does not
            // have.
            expected.after.connection = change;
        }
    }
    return expected;
}

// Writes a post in the words of the table's last column, so that both can be compared as text.
// Codes without a name appear as numbers, which keeps an unexpected post visible in the failure
// message.
std::string PostText(const Post& post, const RequestTicket& ticket, const EventCase& event,
                     const std::wstring& discovered) {
    const kova::CodeInfo* message = kova::DescribeMessage(post.message);
    std::string text = message ? Utf8FromWide(message->name) : std::to_string(post.message);
    const kova::CodeInfo* reason = kova::DescribeReason(static_cast<long>(post.wParam));
    std::string reasonText = reason ? Utf8FromWide(reason->name) : std::to_string(post.wParam);
    // A post that carries on the failure given with the event reads "its reason", so one row
    // serves whatever code the test chose. RC_SUCCESS and the cancelled scan keep their names, as
    // they say something of their own.
    if (static_cast<ReasonCode>(post.wParam) == event.reason && event.reason != RC_SUCCESS &&
        reasonText != "RC_CONNECT_CANCELLED_SCAN") {
        reasonText = "its reason";
    }
    text += " (" + reasonText;
    if (post.withText) {
        // The discovered id differs from kAdapter, so a post that mixed up the two would read
        // differently. Text that is neither is written out in quotes and matches neither short
        // form.
        if (post.text == discovered) {
            text += ", its id";
        } else if (ticket.connection && post.text == ticket.connection->adapterId) {
            text += ", id";
        } else {
            text += ", \"" + Utf8FromWide(post.text) + "\"";
        }
    } else if (post.message == WM_KOVA_SCAN_COMPLETE) {
        text += post.count == 2 ? ", count" : ", count " + std::to_string(post.count);
    }
    return text + ")";
}

TEST(ObjectStateTableTest, EveryStateAndEventIsAsTheReferenceSays) {
    std::vector<Row> table = DocumentedTable();
    // This guards against a table that was not found or was read only in part. The assertion ends
    // the test here, before each state and event would fail for want of a row.
    ASSERT_GT(table.size(), 50u) << "the table of transitions in " << KOVA_REFERENCE_PATH;
    const HWND window = reinterpret_cast<HWND>(0x1234);
    const std::wstring discovered = L"KOVA-7F3A-000099";
    int checked = 0;
    for (const EventCase& event : AllEvents()) {
        for (const NamedState& before : AllStates()) {
            SCOPED_TRACE(event.name + " in " + Describe(before));
            Row* row = nullptr;
            // The order of the rows counts: the first one that matches decides, and later ones are
            // not looked at for this pair.
            for (Row& candidate : table) {
                if (candidate.event == event.name && Matches(candidate.inState, before)) {
                    row = &candidate;
                    break;
                }
            }
            ASSERT_NE(nullptr, row) << "no row of the table matches";
            row->used = true;

            // Each pair gets a new object, so nothing that one transition counted or left due
            // reaches the next.
            ObjectState state;
            state.SetForTest(SnapshotOf(before, window));
            // The ticket has to be taken before the transition, as a worker holds the connection
            // it began with. PostText later compares ids with this same connection, even if the
            // object has let go of it by then.
            RequestTicket ticket = state.CurrentTicketForTest();
            if (!ticket.connection) {
                // A worker whose connection ended meanwhile (Shutdown's, while shutting down).
                ticket.connection = std::make_shared<Connection>();
                ticket.connection->written = true;
                ticket.connection->byShutdown = before.life == Life::kShuttingDown;
            }
            EventInput input;
            input.window = window;
            input.session = 1;
            input.succeeded = event.succeeded;
            input.broken = event.broken;
            input.reason = event.reason;
            if (event.event == StateEvent::kConnectAccepted) input.connection = std::make_shared<Connection>();
            if (event.event == StateEvent::kDiscovered) input.text = discovered;
            if (event.event == StateEvent::kConnectChecked || event.event == StateEvent::kDisconnectAccepted) {
                // This is the id that SnapshotOf gives a connection, so a post that carries it is
                // written as "id".
                input.text = kAdapter;
            }
            const Decision decision = state.Transition(event.event, ticket, std::move(input));
            const NamedState after = NameOf(state.SnapshotForTest());

            const Expected expected = ExpectedFrom(row->becomes, before);
            const std::string where = "the row at docs/reference.md:" + std::to_string(row->line);
            EXPECT_EQ(expected.taken, decision.taken) << where;
            EXPECT_EQ(expected.illegal, decision.illegal) << where;
            if (expected.refused) {
                // The code is compared just for rows that refuse; for the others the flags and the
                // state tell what happened.
                const kova::CodeInfo* code = kova::DescribeReturnCode(decision.refusal);
                EXPECT_EQ(expected.refusal, code ? Utf8FromWide(code->name) : "none") << where;
            }
            EXPECT_EQ(Describe(expected.after), Describe(after)) << where;

            std::vector<std::string> posts;
            for (int i = 0; i < decision.postCount; ++i) {
                posts.push_back(PostText(decision.posts[i], ticket, event, discovered));
            }
            std::vector<std::string> documented;
            // A long dash means that nothing is posted. Splitting it would give one part and
            // expect one post. The lists are compared in order, so two posts in the wrong sequence
            // fail as well.
            if (row->posts != "—") documented = Split(row->posts, "; ");
            EXPECT_EQ(documented, posts) << where;
            // Whatever is posted goes to the request's window, or for the application's own
            // notifications to the object's.
            if (decision.postCount > 0) {
                EXPECT_EQ(window, decision.window) << where;
                EXPECT_TRUE(decision.delivers) << where;
            }
            ++checked;
        }
    }
    // The check in the other direction: a row fails here if it names no state of the test, or if
    // earlier rows of its event take all the states it names.
    for (const Row& row : table) EXPECT_TRUE(row.used) << "docs/reference.md:" << row.line << " matches no state";
    EXPECT_EQ(AllEvents().size() * AllStates().size(), static_cast<size_t>(checked));
}

// An outcome whose session has ended changes nothing of the next one, and still reaches its
// own window: the table's rows are for the request's own session.
TEST(ObjectStateTest, AnOutcomeOfAnEndedSessionIsPostedAndChangesNothing) {
    ObjectState state;
    const HWND oldWindow = reinterpret_cast<HWND>(0x1000);
    StateSnapshot scanning;
    scanning.life = Life::kReady;
    scanning.scanning = true;
    scanning.window = oldWindow;
    state.SetForTest(scanning);
    // The ticket is taken while the old session still runs, so it belongs to that session and its
    // window. Taken after the end, it would not stand for a late worker.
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
    // The second session reports a new number; the one that ended was 1. That tells an outcome of
    // the old session from one of the new.
    started.session = 2;
    RequestTicket init = state.CurrentTicketForTest();
    ASSERT_TRUE(state.Transition(StateEvent::kStarted, init, std::move(started)).taken);
    ASSERT_TRUE(state.Transition(StateEvent::kScanAccepted, none).taken);

    EventInput failed;
    failed.reason = RC_INTERNAL_ERROR;
    const Decision decision = state.Transition(StateEvent::kScanEnded, oldScan, std::move(failed));
    // Neither taken nor illegal: a late outcome is expected, yet it must not touch the state. Had
    // it been treated as current, the scanning flag of the new session would be gone from Word()
    // below.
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
    ObjectState state;
    StateSnapshot ready;
    ready.life = Life::kReady;
    state.SetForTest(ready);
    EXPECT_TRUE(state.WaitUntilDelivered(0));
    RequestTicket none;
    // The count runs like this: the accepted scan makes it 1, the discovery 2, and the first
    // Delivered brings it back to 1. The scan's outcome adds nothing, since it was counted at
    // acceptance, and the second Delivered leaves 0.
    Decision scan = state.Transition(StateEvent::kScanAccepted, none);
    ASSERT_TRUE(scan.taken);
    EventInput discovered;
    discovered.text = L"KOVA-7F3A-000001";
    const Decision post = state.Transition(StateEvent::kDiscovered, none, std::move(discovered));
    ASSERT_TRUE(post.delivers);
    EXPECT_FALSE(state.WaitUntilDelivered(0));
    HWND window = nullptr;
    Post notice;
    // No message for the application's end was set on this object, so Delivered has no notice to
    // hand out and returns false both times.
    EXPECT_FALSE(state.Delivered(&window, &notice));  // the discovery
    EXPECT_FALSE(state.WaitUntilDelivered(0)) << "the scan's outcome is still to come";
    const Decision outcome = state.Transition(StateEvent::kScanEnded, scan.ticket);
    ASSERT_TRUE(outcome.delivers);
    EXPECT_FALSE(state.Delivered(&window, &notice));
    EXPECT_TRUE(state.WaitUntilDelivered(0));
}

// The notice of the application's end, for a client that asked for it: after the reset and
// after every other message of the session, whoever delivers the last of them.
TEST(ObjectStateTest, TheApplicationsEndIsNoticedAfterTheSessionsLastMessage) {
    const UINT kNotice = WM_APP + 7;
    HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
    struct Case {
        const char* what;
        bool connected;
        bool scanning;
    } cases[] = {{"idle", false, false}, {"connected", true, false}, {"scanning", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectState state;
        state.SetApplicationEndedMessage(kNotice);
        StateSnapshot ready;
        ready.life = Life::kReady;
        ready.window = window;
        if (c.connected) {
            ready.hasConnection = true;
            ready.connection.adapterId = kAdapter;
            ready.connection.phase = ConnectionPhase::kConnected;
            ready.connection.written = ready.connection.reported = true;
        }
        state.SetForTest(ready);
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
        EXPECT_EQ(window, end.window);
        std::vector<UINT> posted;
        for (int i = 0; i < end.postCount; ++i) posted.push_back(end.posts[i].message);
        HWND noticeWindow = nullptr;
        Post notice;
        // Delivered is called once for a decision that delivers and not otherwise, as each call
        // takes one off the count. It returns true when that was the last delivery and a notice is
        // now due.
        bool due = end.delivers && state.Delivered(&noticeWindow, &notice);
        if (c.scanning) {
            EXPECT_FALSE(due) << "the scan's outcome comes first";
            const Decision outcome = state.Transition(StateEvent::kScanEnded, scan);
            for (int i = 0; i < outcome.postCount; ++i) posted.push_back(outcome.posts[i].message);
            // With the scan's outcome delivered nothing else is outstanding, so this call is the
            // one that hands out the notice.
            due = state.Delivered(&noticeWindow, &notice);
        }
        if (due) {
            EXPECT_EQ(window, noticeWindow);
            posted.push_back(notice.message);
            // The notice is itself a post that has to be reported as delivered, and it must not
            // bring a second one. Without this call the wait at the end would find it still
            // outstanding.
            EXPECT_FALSE(state.Delivered(&noticeWindow, &notice));
        }
        // The order is part of the check. A connected client gets the disconnection and then the
        // notice, a scanning one the scan's outcome and then the notice, an idle one the notice
        // alone.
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
    // The scan is left outstanding on purpose: it keeps the count above zero, so the notice is
    // still held back when the next session is accepted.
    ASSERT_TRUE(state.Transition(StateEvent::kScanAccepted, none).taken);  // its outcome never comes
    EventInput ended;
    ended.session = 1;
    ASSERT_TRUE(state.Transition(StateEvent::kSessionEnded, none, std::move(ended)).taken);
    EventInput initialize;
    initialize.window = newWindow;
    const Decision accepted = state.Transition(StateEvent::kInitializeAccepted, none, std::move(initialize));
    ASSERT_TRUE(accepted.taken);
    // The decision for the new session carries the old session's notice, so whoever posts it must
    // use the window in the decision and not the one just passed to Initialize.
    ASSERT_EQ(1, accepted.postCount);
    EXPECT_EQ(kNotice, accepted.posts[0].message);
    EXPECT_EQ(oldWindow, accepted.window) << "to the window of the session that ended";

    // The client's own Shutdown is no end to tell of.
    ObjectState closing;
    closing.SetApplicationEndedMessage(kNotice);
    closing.SetForTest(ready);
    Decision begun = closing.Transition(StateEvent::kShutdownBegun, none);
    ASSERT_TRUE(begun.taken);
    // The reset follows a shutdown that the client began, so no notice is posted with it, and none
    // is handed out by Delivered afterwards.
    const Decision reset = closing.Transition(StateEvent::kReset, begun.ticket);
    EXPECT_EQ(0, reset.postCount);
    HWND window = nullptr;
    Post notice;
    EXPECT_FALSE(closing.Delivered(&window, &notice));
}

}  // namespace
