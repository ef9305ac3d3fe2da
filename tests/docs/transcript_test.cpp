// The docs' transcripts as the docs tests read them: their steps, and what their placeholders
// let through (and what they do not).
#include <gtest/gtest.h>

#include "tests/docs/markdown_blocks.h"
#include "tests/docs/transcript.h"

namespace {

using Lines = std::vector<std::string>;

TEST(TranscriptTest, BlocksComeWithTheirLanguageTheirMarksAndTheirLine) {
    const std::string page =
        "Text\n"
        "```console app=none scenario=slow\n"
        "$ kova scan\n"
        "[exit 0]\n"
        "```\n"
        "\n"
        "```cpp fragment\r\n"
        "int x;\r\n"
        "```\n";
    std::vector<FencedBlock> blocks = FencedBlocks("cli.md", page);
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ("console", blocks[0].language);
    EXPECT_EQ("none", blocks[0].Mark("app"));
    EXPECT_EQ("slow", blocks[0].Mark("scenario"));
    EXPECT_EQ("cli.md:2", blocks[0].Where());
    EXPECT_EQ((Lines{"$ kova scan", "[exit 0]"}), blocks[0].lines);
    EXPECT_EQ("cpp", blocks[1].language);
    EXPECT_TRUE(blocks[1].Marked("fragment"));
    EXPECT_EQ((Lines{"int x;"}), blocks[1].lines);
}

TEST(TranscriptTest, StepsAreTheCommandsWithTheirOutputAndExitCode) {
    FencedBlock block{"cli.md", 10, "console", {}, {"$ kova a", "out 1", "", "out 2", "[exit 3]", "", "$ kova b", "[exit 0]"}};
    std::string error;
    std::vector<TranscriptStep> steps = TranscriptSteps(block, &error);
    EXPECT_EQ("", error);
    ASSERT_EQ(2u, steps.size());
    EXPECT_EQ("kova a", steps[0].command);
    EXPECT_EQ(11u, steps[0].line);
    EXPECT_EQ((Lines{"out 1", "", "out 2"}), steps[0].expected);
    EXPECT_EQ(3, steps[0].exitCode);
    EXPECT_TRUE(steps[1].expected.empty());

    // In turn: output before the first command, a command without its exit line, and a block with
    // no command at all. The first holds a complete step as well, yet an unreadable block yields
    // no steps.
    for (const Lines& broken : {Lines{"out", "$ kova a", "[exit 0]"}, Lines{"$ kova a", "out"}, Lines{}}) {
        FencedBlock bad{"cli.md", 1, "console", {}, broken};
        error.clear();
        EXPECT_TRUE(TranscriptSteps(bad, &error).empty());
        EXPECT_NE("", error);
    }
}

TEST(TranscriptTest, PlaceholdersStandForWhatVariesAndNothingMore) {
    const std::map<std::string, std::string> values = {{"[VERSION]", "1.0.0.9"}};
    // A placeholder frees only its own place, and the rest of the line must fit from start to end:
    // "[..] s:" takes "62 s:" but not "62 ms:", and "a [..]" does not fit "b a c". Both kinds may
    // stand for nothing, as "x[..]" against "x" and "..." between "first" and "last" show, but the
    // line after "..." must still come.
    struct Case {
        Lines expected;
        Lines actual;
        bool matches;
    } const cases[] = {
        {{"kova: [VERSION]"}, {"kova: 1.0.0.9"}, true},
        {{"kova: [VERSION]"}, {"kova: 1.0.0.10"}, false},
        {{"took [..] s: see [..]"}, {"took 62 s: see kova -v"}, true},
        {{"took [..] s: see [..]"}, {"took 62 ms: see kova -v"}, false},
        {{"x[..]"}, {"x"}, true},
        {{"a [..]"}, {"b a c"}, false},
        {{"[..] c"}, {"a c d"}, false},
        {{"first", "...", "last"}, {"first", "last"}, true},
        {{"first", "...", "last"}, {"first", "1", "2", "last"}, true},
        {{"first", "...", "last"}, {"first", "1", "2"}, false},
        {{"a", "..."}, {"a", "b"}, true},
        {{"trailing  "}, {"trailing", ""}, true},
        {{"a"}, {"a", "b"}, false},
        {{"a", "b"}, {"a"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.matches, MatchesTranscript(c.expected, c.actual, values))
            << testing::PrintToString(c.expected) << " against " << testing::PrintToString(c.actual);
    }
}

}  // namespace
