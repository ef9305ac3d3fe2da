// A transcript of the docs (a ```console block): commands after "$ ", each followed by what it
// prints (standard output and error as they come) and its exit code as "[exit N]". The expected
// text may hold placeholders for what varies from run to run, as trycmd's transcripts do:
//   [..]       any text within one line
//   ...        a line of its own: any number of lines, none included
//   [VERSION]  and the other names of `values`: that value
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/docs/markdown_blocks.h"

struct TranscriptStep {
    size_t line = 0;                    // of the command in its page
    std::string command;                // without the "$ "
    std::vector<std::string> expected;  // without the exit line
    int exitCode = 0;
};

// The steps of a transcript; `error` says what is wrong with one that cannot be read (output
// before the first command, a command without its exit line).
std::vector<TranscriptStep> TranscriptSteps(const FencedBlock& block, std::string* error);

// Whether `actual` is what `expected` describes, line for line (trailing blanks of a line do not
// count, nor blank lines at the end).
bool MatchesTranscript(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                       const std::map<std::string, std::string>& values);
