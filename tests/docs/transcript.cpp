/*
 * Turns a console block into steps of command, expected lines and exit code, and compares expected
 * lines with printed ones. Both sides first lose trailing blanks and trailing empty lines, then
 * placeholders in the expected lines take their values. The rest is matched line by line with two
 * wildcards, one for text within a line and one for whole lines.
 */
#include "tests/docs/transcript.h"

#include <cstdlib>

namespace {

const char kAnyText[] = "[..]";
const char kAnyLines[] = "...";

std::string WithoutTrailingBlanks(std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    return line;
}

std::string Substituted(std::string pattern, const std::map<std::string, std::string>& values) {
    for (const auto& value : values) {
        // The search resumes after the inserted value, so a value that contains its own
        // placeholder is not replaced again without end.
        for (size_t at = pattern.find(value.first); at != std::string::npos; at = pattern.find(value.first, at + value.second.size())) {
            pattern.replace(at, value.first.size(), value.second);
        }
    }
    return pattern;
}

// A line against a pattern whose only wildcard is [..]: the literal pieces in their order, the
// first at the start and the last at the end.
bool MatchesLine(const std::string& pattern, const std::string& line) {
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        const size_t wildcard = pattern.find(kAnyText, start);
        pieces.push_back(pattern.substr(start, wildcard == std::string::npos ? std::string::npos : wildcard - start));
        if (wildcard == std::string::npos) break;
        start = wildcard + sizeof kAnyText - 1;
    }
    if (pieces.size() == 1) return pieces[0] == line;
    if (line.compare(0, pieces.front().size(), pieces.front()) != 0) return false;
    size_t at = pieces.front().size();
    // Taking the earliest place for each middle piece leaves the most text for the later ones, so
    // no other place needs trying.
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        at = line.find(pieces[i], at);
        if (at == std::string::npos) return false;
        at += pieces[i].size();
    }
    const std::string& last = pieces.back();
    // The length check keeps the last piece from reusing text that earlier pieces took: ab[..]bc
    // against abc has at = 2 and needs 4 characters, so it fails although abc starts with ab and
    // ends with bc.
    return line.size() >= at + last.size() && line.compare(line.size() - last.size(), last.size(), last) == 0;
}

bool MatchesFrom(const std::vector<std::string>& expected, size_t e, const std::vector<std::string>& actual, size_t a) {
    if (e == expected.size()) return a == actual.size();
    if (expected[e] == kAnyLines) {
        // The wildcard may stand for no lines at all or for all that remain, so each length is
        // tried, shortest first, until the remaining patterns fit.
        for (size_t skip = a; skip <= actual.size(); ++skip) {
            if (MatchesFrom(expected, e + 1, actual, skip)) return true;
        }
        return false;
    }
    return a < actual.size() && MatchesLine(expected[e], actual[a]) && MatchesFrom(expected, e + 1, actual, a + 1);
}

std::vector<std::string> Trimmed(const std::vector<std::string>& lines) {
    std::vector<std::string> trimmed;
    for (const std::string& line : lines) trimmed.push_back(WithoutTrailingBlanks(line));
    while (!trimmed.empty() && trimmed.back().empty()) trimmed.pop_back();
    return trimmed;
}

}  // namespace

std::vector<TranscriptStep> TranscriptSteps(const FencedBlock& block, std::string* error) {
    std::vector<TranscriptStep> steps;
    // Starts true because no command is pending yet; it is false from a command until its exit
    // line.
    bool exitSeen = true;
    for (size_t i = 0; i < block.lines.size(); ++i) {
        const std::string& line = block.lines[i];
        const size_t number = block.line + 1 + i;
        if (line.compare(0, 2, "$ ") == 0) {
            if (!exitSeen) {
                *error = block.page + ":" + std::to_string(steps.back().line) + ": the command has no [exit N] line";
                return {};
            }
            steps.push_back({number, line.substr(2), {}, 0});
            exitSeen = false;
        } else if (line.compare(0, 6, "[exit ") == 0 && line.back() == ']' && !steps.empty() && !exitSeen) {
            steps.back().exitCode = std::atoi(line.c_str() + 6);
            exitSeen = true;
        } else if (!steps.empty() && !exitSeen) {
            steps.back().expected.push_back(line);
        } else if (!WithoutTrailingBlanks(line).empty()) {
            *error = block.page + ":" + std::to_string(number) + ": a line outside a command's output: " + line;
            return {};
        }
    }
    if (!exitSeen) {
        *error = block.page + ":" + std::to_string(steps.back().line) + ": the command has no [exit N] line";
        return {};
    }
    if (steps.empty()) *error = block.Where() + ": a transcript without a command";
    return steps;
}

bool MatchesTranscript(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                       const std::map<std::string, std::string>& values) {
    std::vector<std::string> patterns;
    for (const std::string& line : Trimmed(expected)) patterns.push_back(Substituted(line, values));
    return MatchesFrom(patterns, 0, Trimmed(actual), 0);
}
