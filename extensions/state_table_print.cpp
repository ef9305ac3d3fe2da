// The rows of the state machine as the reference shows them: one Markdown table, printed from
// the rows themselves, so that the reference and the code cannot part.
#include <string>
#include <vector>

#include "base/utf8.h"
#include "extensions/state_table.h"
#include "interface/kova_client.h"

const char kTransitionTableBegin[] =
    "<!-- The table below is printed from the component's own rows of transitions; do not edit it by hand. -->";
const char kTransitionTableEnd[] = "<!-- End of the printed table. -->";

namespace {

std::string Narrow(const wchar_t* text) { return Utf8FromWide(text ? text : L"?"); }

std::string VariantText(Variant variant) {
    switch (variant) {
    case Variant::kSucceeded: return " (succeeded)";
    case Variant::kFailed: return " (failed)";
    case Variant::kBroken: return " (pipe broken)";
    case Variant::kAlreadyConnected: return " (application connected)";
    case Variant::kOtherAdapter: return " (another adapter)";
    case Variant::kOverBound: return " (beyond the bound)";
    case Variant::kOtherSession: return " (another session)";
    case Variant::kAny:
    case Variant::kPlain: break;
    }
    return std::string();
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

std::string Connections(uint32_t set) {
    std::vector<std::string> names;
    for (int i = 0; i < kConnectionStateCount; ++i) {
        if (set & (1u << i)) names.push_back(Narrow(ConnectionStateName(static_cast<ConnectionState>(i))));
    }
    return Join(names, " or ");
}

bool IsCatchAll(const Row& row) {
    return row.ticket == TicketMatch::kAny && row.lives == kAllLives && row.scan == ScanMatch::kAny &&
           row.connections == kAllConnections;
}

// "Ready + scanning · Sent or Confirmed"; a request's own event names its ticket: "own" (its
// session and connection are the current ones) or "ended" (they ended before the event).
std::string InState(const Row& row, bool earlierRows) {
    if (IsCatchAll(row)) return earlierRows ? "any other" : "any";
    std::string text;
    if (row.lives != kAllLives) {
        std::vector<std::string> lives;
        for (int i = 0; i < kLifeCount; ++i) {
            if (row.lives & (1u << i)) lives.push_back(Narrow(LifeName(static_cast<Life>(i))));
        }
        text = Join(lives, " or ");
    }
    if (row.ticket != TicketMatch::kAny) {
        const char* ticket = row.ticket == TicketMatch::kCurrent ? "own" : "ended";
        text = text.empty() ? ticket : text + ", " + ticket;
    } else if (text.empty()) {
        text = "any";
    }
    if (row.scan == ScanMatch::kScanning) text += " + scanning";
    if (row.connections != kAllConnections) text += " · " + Connections(row.connections);
    return text;
}

std::string Becomes(const Row& row) {
    switch (row.verdict) {
    case Verdict::kRefused: {
        const kova::CodeInfo* code = kova::DescribeReturnCode(row.refusal);
        return "refused: " + (code ? Narrow(code->name) : std::string("?"));
    }
    case Verdict::kIgnored: return "ignored";
    case Verdict::kIllegal: return "illegal";
    case Verdict::kTaken: break;
    }
    std::vector<std::string> changes;
    switch (row.life) {
    case LifeChange::kKeep: break;
    case LifeChange::kToInitializing: changes.push_back("Initializing"); break;
    case LifeChange::kToReady: changes.push_back("Ready"); break;
    case LifeChange::kToShuttingDown: changes.push_back("ShuttingDown"); break;
    case LifeChange::kToReset: changes.push_back("NotInitialized"); break;
    }
    switch (row.scanning) {
    case ScanChange::kKeep: break;
    case ScanChange::kStart: changes.push_back("scanning, found 0"); break;
    case ScanChange::kStop: changes.push_back("not scanning"); break;
    }
    if (row.found == FoundChange::kOneMore) changes.push_back("found + 1");
    if (row.connectionChanges) changes.push_back(Narrow(ConnectionStateName(row.connection)));
    return changes.empty() ? "unchanged" : Join(changes, "; ");
}

std::string PostText(const PostSpec& spec) {
    const kova::CodeInfo* message = kova::DescribeMessage(spec.message);
    std::string text = message ? Narrow(message->name) : std::to_string(spec.message);
    if (spec.reason == Reason::kIts) {
        text += " (its reason";
    } else {
        const kova::CodeInfo* reason = kova::DescribeReason(spec.fixed);
        text += " (" + (reason ? Narrow(reason->name) : std::to_string(spec.fixed));
    }
    switch (spec.param) {
    case Param::kNone: break;
    case Param::kCount: text += ", count"; break;
    case Param::kId: text += ", id"; break;
    case Param::kItsId: text += ", its id"; break;
    }
    return text + ")";
}

std::string Posts(const Row& row) {
    std::vector<std::string> posts;
    for (const PostSpec& spec : row.posts) {
        if (spec.message != 0) posts.push_back(PostText(spec));
    }
    return posts.empty() ? "—" : Join(posts, "; ");
}

std::string Count(int change) {
    if (change == 0) return std::string();
    return change > 0 ? "+" + std::to_string(change) : "−" + std::to_string(-change);
}

}  // namespace

std::string PrintTransitionTable() {
    size_t count = 0;
    const Row* rows = TransitionRows(&count);
    std::string text = "| event | in state | becomes | posts | owed |\n|---|---|---|---|---|\n";
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        const bool earlierRows = i > 0 && rows[i - 1].event == row.event;
        text += "| " + Narrow(StateEventName(row.event)) + VariantText(row.variant) + " | " + InState(row, earlierRows) +
                " | " + Becomes(row) + " | " + Posts(row) + " | " + Count(row.count) + " |\n";
    }
    return text;
}
