// What a new user tries first, as a table against the stand-in: help where people look for it,
// mistyped options, usage errors under --json, error texts that name the argument and its value
// and say nothing twice, an adapter id without its hyphens, a list cut by long ids, and a failure
// after a long wait.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/kova_cli_fixture.h"

namespace {

using nlohmann::json;

// A run of four words that a line says twice ("no adapter is connected (no adapter is
// connected ..."), or empty.
std::string RepeatedPhrase(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        std::string bare;
        for (char c : word) {
            const unsigned char letter = static_cast<unsigned char>(c);
            if (std::isalnum(letter) || c == '_') bare += static_cast<char>(std::tolower(letter));
        }
        if (!bare.empty()) words.push_back(bare);
    }
    constexpr size_t kPhrase = 4;
    for (size_t i = 0; i + kPhrase <= words.size(); ++i) {
        for (size_t j = i + 1; j + kPhrase <= words.size(); ++j) {
            bool same = true;
            for (size_t k = 0; k < kPhrase && same; ++k) same = words[i + k] == words[j + k];
            if (same) return words[i] + " " + words[i + 1] + " " + words[i + 2] + " " + words[i + 3];
        }
    }
    return {};
}

const char kWideIds[] = "generated_id_prefix=KOVA-WIDE-\ngenerate_adapters=200\n";

TEST_F(KovaCliTest, HelpIsACommandTooAndPrintsWhatHelpPrints) {
    struct Case {
        const wchar_t* asked;
        const wchar_t* same;
    } const cases[] = {{L"help", L"--help"}, {L"help scan", L"scan --help"}, {L"help connect", L"connect --help"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.asked));
        KovaResult asked = RunKova(c.asked);
        KovaResult same = RunKova(c.same);
        EXPECT_EQ(asked.exitCode, 0u);
        EXPECT_EQ(asked.out, same.out);
        EXPECT_TRUE(asked.err.empty()) << asked.err;
        EXPECT_TRUE(Contains(asked.out, "Usage: kova")) << asked.out;
    }
    EXPECT_TRUE(Contains(RunKova(L"help").out, "\n  help ")) << "help is listed among the commands";
}

// A usage error: its one sentence on standard error, a usage line only where it helps, exit 1,
// nothing started; under --json one result line on standard output and nothing else there.
TEST_F(KovaCliTest, UsageErrorsSuggestTheNearestNameAndEndWithAJsonResult) {
    struct Case {
        const wchar_t* arguments;
        std::string sentence;
        bool usageLine;
        std::string command;  // of the JSON result
    } const cases[] = {
        {L"--jsn scan", "\"--jsn\" is not an option; did you mean --json?", false, "scan"},
        {L"scan --timout 3", "\"--timout\" is not an option; did you mean --timeout?", false, "scan"},
        {L"--verbos status", "\"--verbos\" is not an option; did you mean --verbose?", false, "status"},
        {L"--bogus status", "\"--bogus\" is not an option", true, "status"},
        {L"help sacn", "\"sacn\" is not a command; did you mean scan?", false, "help"},
        {L"scna", "\"scna\" is not a command; did you mean scan?", false, ""},
        {L"list --type pictures", "--type: \"pictures\" is not a type: use all, video or audio", true, "list"},
        {L"", "name a command: version, check, status, scan, list, info, connect, shell, screen-mode, watch or help", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        KovaResult words = Kova(c.arguments);
        EXPECT_EQ(words.exitCode, 1u);
        EXPECT_TRUE(words.out.empty()) << words.out;
        std::vector<std::string> err = TextLines(words.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], "kova: " + c.sentence);
        EXPECT_EQ(err.size(), c.usageLine ? 2u : 1u) << words.err;

        KovaResult machine = Kova(L"--json " + std::wstring(c.arguments));
        EXPECT_EQ(machine.exitCode, 1u);
        EXPECT_EQ(TextLines(machine.err), err) << "standard error stays in words";
        std::vector<json> lines = JsonLines(machine.out);
        ASSERT_EQ(lines.size(), 1u) << machine.out;
        EXPECT_EQ(lines[0]["type"], "result");
        EXPECT_EQ(lines[0]["ok"], false);
        EXPECT_EQ(lines[0]["command"], c.command);
        EXPECT_EQ(lines[0]["usage_error"], true);
        EXPECT_EQ(lines[0]["error"], c.sentence);
    }
    EXPECT_TRUE(Requests().empty()) << "a usage error started the application";
}

// The component's error information names the argument, its value and what it takes; no line
// says one thing twice.
TEST_F(KovaCliTest, FailureTextsNameTheArgumentAndSayNothingTwice) {
    struct Case {
        const wchar_t* arguments;
        std::string input;  // for the shell
        std::string line;   // the first line on standard error
    } const cases[] = {
        {L"connect KOVA-7F3A-000001 --source 5", "",
         "kova: StartConnectionToAdapter: E_INVALID_PARAMETER (0x80049006): an argument is not one that the method takes "
         "(nSrcScreenRes, the source screen resolution, is 5: the component takes only 0)"},
        {L"connect KOVA-7F3A-000001 --target -2", "",
         "kova: StartConnectionToAdapter: E_INVALID_PARAMETER (0x80049006): an argument is not one that the method takes "
         "(nTgtScreenRes, the target screen resolution, is -2: the component takes only 0)"},
        {L"screen-mode invalid", "",
         "kova: SetScreenMode: E_INVALID_PARAMETER (0x80049006): an argument is not one that the method takes (the screen "
         "mode 5 (Invalid) cannot be set: use Default (0), LocalOnly (1), Clone (2), Extended (3) or ExternalOnly (4))"},
        {L"shell", "disconnect\n",
         "kova: DisconnectAdapter: E_NOT_CONNECTED (0x80049003): no adapter is connected (a connection counts from its "
         "WM_KOVA_CONNECTED until its disconnection begins)"},
        {L"shell", "connect\nconnect\n",
         "kova: StartConnectionToAdapter: E_CONNECTED (0x80049007): a connection exists or is being made or taken down "
         "(adapter \"KOVA-7F3A-000001\" is connected: disconnect it first)"},
        {L"shell", "connect\nscan\n",
         "kova: StartScanForAdapters: E_NO_SCAN_WHILE_CONNECTED (0x8004900A): a scan cannot start while a connection "
         "exists or is being made or taken down (adapter \"KOVA-7F3A-000001\" is connected: disconnect it first)"},
        {L"info NOPE", "",
         "kova: GetAdapterInformation: E_ADAPTER_NOT_FOUND (0x80049004): the Kova application does not know that adapter, "
         "or it is not the connected one (GETADAPTERINFO answered ERROR/ADAPTERNOTFOUND)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments) + " < " + c.input);
        KovaResult run = Kova(c.arguments, c.input);
        EXPECT_EQ(run.exitCode, 3u);
        std::vector<std::string> err = TextLines(run.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], c.line);
        for (const std::string& line : err) EXPECT_EQ(RepeatedPhrase(line), "") << line;
    }
}

// The component's own form of the default adapter's id has no hyphens; connect and info name the
// id that the application knows.
TEST_F(KovaCliTest, AnIdThatDiffersOnlyInHyphensOrCaseGetsTheKnownOne) {
    struct Case {
        const wchar_t* arguments;
        std::string known;
        std::string why;
    } const cases[] = {
        {L"connect KOVA7F3A000001", "KOVA-7F3A-000001", "without its hyphens"},
        {L"info KOVA7F3A000002", "KOVA-7F3A-000002", "without its hyphens"},
        {L"info kova-7f3a-000003", "KOVA-7F3A-000003", "letter case included"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        KovaResult words = Kova(c.arguments);
        EXPECT_EQ(words.exitCode, 3u);
        std::vector<std::string> err = TextLines(words.err);
        ASSERT_EQ(err.size(), 2u) << words.err;
        EXPECT_EQ(err[1].rfind("kova: did you mean " + c.known + "? (", 0), 0u) << err[1];
        EXPECT_TRUE(Contains(err[1], c.why)) << err[1];
        json result = JsonLines(Kova(L"--json " + std::wstring(c.arguments)).out).back();
        EXPECT_EQ(result["code"]["name"], "E_ADAPTER_NOT_FOUND");
        EXPECT_EQ(result["did_you_mean"], c.known);
    }
    KovaResult unknown = Kova(L"connect KOVA-NOT-THERE-1");
    EXPECT_FALSE(Contains(unknown.err, "did you mean")) << unknown.err;
}

// With ids of 16 characters the application's answer holds 25 of the 200, and leaves 15
// characters unused: fewer than one more id needs. kova says the list may be cut.
TEST_F(KovaCliTest, AListOfLongIdsThatFillsTheAnswerSaysItMayBeCut) {
    UseScenario(kWideIds);
    KovaResult words = Kova(L"list");
    EXPECT_EQ(words.exitCode, 0u) << words.err;
    std::vector<std::string> ids = Lines(words.out);
    ASSERT_EQ(ids.size(), 25u) << words.out;
    EXPECT_EQ(ids.back(), "KOVA-WIDE-000025");
    EXPECT_EQ(TextLines(words.err),
              (std::vector<std::string>{"kova: The list may be incomplete: the Kova application's answer holds at most 439 "
                                        "characters of ids, and its 25 ids take 424, too many for one more of 16. kova scan "
                                        "reports every adapter."}));
    json list = JsonLines(Kova(L"--json list").out).back();
    EXPECT_EQ(list["may_be_cut"], true);
    EXPECT_EQ(list["adapters"].size(), 25u);
    EXPECT_EQ(JsonLines(Kova(L"--json --quiet scan").out).back()["count"], 200);
}

// A failure that came after a long wait ends with one line that points at -v and --log; a quick
// one does not, nor one that ran with them.
TEST_F(KovaCliTest, AFailureAfterALongWaitEndsWithTheWayToSeeTheSteps) {
    const std::string advice =
        "s: kova -v shows the component's steps as they happen, and --log FILE keeps them in a file.";
    UseScenario(std::string(kThreeAdapters) + "start=unable\nresponse_delay_ms.START=6000\n");
    KovaResult slow = Kova(L"status");
    EXPECT_EQ(slow.exitCode, 3u);
    std::vector<std::string> err = TextLines(slow.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back().rfind("kova: That took ", 0), 0u) << slow.err;
    EXPECT_TRUE(Contains(err.back(), advice)) << err.back();
    EXPECT_EQ(std::count_if(err.begin(), err.end(), [](const std::string& line) { return Contains(line, "kova -v"); }), 1);
    json result = JsonLines(Kova(L"--json status").out).back();
    EXPECT_TRUE(Contains(result.value("advice", ""), advice)) << result;

    const std::wstring log = TempPath(L"_trace.log");
    KovaResult logged = Kova(L"--log \"" + log + L"\" status");
    ::DeleteFileW(log.c_str());
    EXPECT_FALSE(Contains(logged.err, "kova -v")) << logged.err;

    UseScenario(std::string(kThreeAdapters) + "start=unable\n");
    KovaResult quick = Kova(L"status");
    EXPECT_EQ(quick.exitCode, 3u);
    EXPECT_FALSE(Contains(quick.err, "kova -v")) << quick.err;
}

}  // namespace
