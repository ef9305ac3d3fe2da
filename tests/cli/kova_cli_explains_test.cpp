// kova explains itself: what a usage error, a failure, a cut list, a broken installation, the
// application's end and a DLL of the other bitness look like to the person or script that ran it,
// and the contract of the JSON lines. Against the stand-in application, as kova_cli_test.cpp.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/kova_cli_fixture.h"
#include "tests/support/child_processes.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"
#include "tests/support/registry_sandbox.h"

namespace {

using nlohmann::json;

// Label for SCOPED_TRACE, so a failure inside a table loop shows the command line that caused it.
std::string Quoted(const std::wstring& arguments) { return "kova " + Narrow(arguments); }

// Runs each bad command line and checks standard error line by line; the request log is looked at
// once, after the whole table.
TEST_F(KovaCliTest, UsageErrorsNameTheBadValueAndWhatIsAccepted) {
    // `says` is a prefix, not the full line: the frobnicate row stops after the first four
    // commands, and the text that follows them is left open.
    struct Case {
        const wchar_t* arguments;
        std::string says;  // on the first line of standard error
        bool usageLine;    // the command's usage follows
    } const cases[] = {
        // A mistyped command: one line with the nearest commands, not the help.
        {L"scna", "kova: \"scna\" is not a command; did you mean scan?", false},
        {L"stauts", "kova: \"stauts\" is not a command; did you mean status?", false},
        {L"conn --for 1", "kova: \"conn\" is not a command; did you mean connect?", false},
        {L"frobnicate", "kova: \"frobnicate\" is not a command: use version, check, status, scan", false},
        // Bad values: the value, and what is accepted.
        {L"--timeout abc status", "kova: --timeout: \"abc\" is not a number of seconds: use 0 or more", true},
        {L"connect --for -1", "kova: --for: \"-1\" is negative: use 0 seconds or more", true},
        {L"scan --timeout 1e999", "kova: --timeout: \"1e999\" is not a number of seconds", true},
        {L"connect --mode sideways", "kova: --mode: \"sideways\" is not a screen mode: use default, internal", true},
        {L"screen-mode 6", "kova: MODE: \"6\" is not a screen mode", true},
        {L"list --type pictures", "kova: --type: \"pictures\" is not a type: use all, video or audio", true},
        {L"connect --source x", "kova: --source: \"x\" is not a whole number", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Quoted(c.arguments));
        KovaResult run = Kova(c.arguments);
        EXPECT_EQ(run.exitCode, 1u);
        // Usage errors go to standard error alone, so a script that reads standard output gets
        // nothing to misread.
        EXPECT_TRUE(run.out.empty()) << run.out;
        std::vector<std::string> err = TextLines(run.err);
        ASSERT_FALSE(err.empty());
        // rfind with position 0 can match at the start of the string and nowhere else, which makes
        // this a prefix test.
        EXPECT_EQ(err[0].rfind(c.says, 0), 0u) << err[0];
        if (c.usageLine) {
            // Fatal, because the next line reads err[1].
            ASSERT_EQ(err.size(), 2u) << run.err;
            EXPECT_EQ(err[1].rfind("Usage: kova [global options] ", 0), 0u) << err[1];
        } else {
            EXPECT_EQ(err.size(), 1u) << run.err;
        }
    }
    EXPECT_TRUE(Requests().empty()) << "a usage error started the application";
}

// A failed call of the component shows the component's own description of it, cause included,
// in words and as the JSON result's `error`.
TEST_F(KovaCliTest, FailuresCarryTheComponentsErrorInformation) {
    // `cause` is a fragment of the component's description. The code's name alone would not
    // contain it, so it shows that the description was passed on.
    struct Case {
        const wchar_t* arguments;
        std::string failedStep;
        std::string code;
        std::string cause;  // what only the component knows
    } const cases[] = {
        {L"connect NOPE", "StartConnectionToAdapter", "E_ADAPTER_NOT_FOUND", "does not name \"NOPE\""},
        {L"info NOPE", "GetAdapterInformation", "E_ADAPTER_NOT_FOUND", "ERROR/ADAPTERNOTFOUND"},
        {L"connect KOVA-7F3A-000003", "StartConnectionToAdapter", "E_ADAPTER_TYPE", "AT_AUDIO_ONLY"},
        {L"screen-mode clone", "SetScreenMode", "E_INVALID_DISPLAY_TOPOLOGY", "Clone needs two"},
    };
    // Each row runs twice, once for the words and once for JSON, and both must name the same step,
    // code and cause.
    for (const Case& c : cases) {
        SCOPED_TRACE(Quoted(c.arguments));
        KovaResult words = Kova(c.arguments);
        EXPECT_EQ(words.exitCode, 3u);
        // The text stops after "(0x": the name of the code is pinned here, its number is not.
        EXPECT_TRUE(Contains(words.err, "kova: " + c.failedStep + ": " + c.code + " (0x")) << words.err;
        EXPECT_TRUE(Contains(words.err, c.cause)) << words.err;

        std::vector<json> lines = JsonLines(Kova(L"--json " + std::wstring(c.arguments)).out);
        ASSERT_FALSE(lines.empty());
        const json& result = lines.back();
        EXPECT_EQ(result["failed_step"], c.failedStep);
        EXPECT_EQ(result["code"]["name"], c.code);
        // A missing `error` becomes an empty string, so the checks below fail with a message
        // instead of an exception.
        const std::string error = result.value("error", "");
        EXPECT_EQ(error.rfind(c.code + ": ", 0), 0u) << error;
        EXPECT_TRUE(Contains(error, c.cause)) << error;
    }
}

// Whatever the command and however it ends, standard output holds JSON lines only, each with its
// type, and the last one is the command's own result.
TEST_F(KovaCliTest, EveryJsonLineParsesAndTheLastIsTheCommandsResult) {
    // `command` is the name expected in the final result and `input` is what standard input
    // supplies. The shell row mixes good steps, help and an unknown step, so that results of
    // several kinds come before the shell's own.
    struct Case {
        const wchar_t* arguments;
        std::string command;
        std::string input;
    } const cases[] = {
        {L"version", "version", ""},
        {L"check", "check", ""},
        {L"status", "status", ""},
        {L"scan", "scan", ""},
        {L"list", "list", ""},
        {L"info KOVA-7F3A-000001", "info", ""},
        {L"info NOPE", "info", ""},
        {L"connect --for 0", "connect", ""},
        {L"connect NOPE", "connect", ""},
        {L"watch --for 0", "watch", ""},
        {L"screen-mode default", "screen-mode", ""},
        {L"shell", "shell", "status\nhelp\nscan --help\nnope\nconnect\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Quoted(c.arguments));
        // The table holds commands that succeed and commands that fail, such as `info NOPE`; the
        // same rules apply to both.
        KovaResult run = Kova(L"--json " + std::wstring(c.arguments), c.input);
        std::vector<json> lines = JsonLines(run.out);
        // Compares the parsed lines with the raw ones, so a line of plain text among the JSON is
        // noticed.
        ASSERT_EQ(lines.size(), Lines(run.out).size()) << run.out;
        ASSERT_FALSE(lines.empty());
        // Counts the results that belong to the command as a whole. A result with a `step` reports
        // a part of the work and does not count.
        int commandResults = 0;
        for (const json& line : lines) {
            const std::string type = line.value("type", "");
            // The two kinds of line must stay distinguishable by their keys: an event has no
            // `command`, and a result has no `event`.
            if (type == "event") {
                EXPECT_TRUE(line.contains("event") && line.contains("message") && line.contains("reason")) << line;
                EXPECT_FALSE(line.contains("command")) << line;
            } else {
                EXPECT_EQ(type, "result") << line;
                EXPECT_TRUE(line.contains("command") && line.contains("code") && line.contains("ok")) << line;
                EXPECT_FALSE(line.contains("event")) << line;
                if (line.value("command", "") == c.command && !line.contains("step")) ++commandResults;
            }
        }
        // Exactly one, so a reader can wait for the result that names the command and has no
        // `step`, and take it as the end.
        EXPECT_EQ(commandResults, 1) << run.out;
        const json& last = lines.back();
        EXPECT_EQ(last["type"], "result");
        EXPECT_EQ(last["command"], c.command);
        EXPECT_FALSE(last.contains("step")) << last;
        // Ties the JSON to the process: `ok` must be true exactly when the exit code is 0, in the
        // failing rows as well.
        EXPECT_EQ(last["ok"], run.exitCode == 0) << last;
    }
}

// Checks the help step twice: as text for a person, and as the `steps` array for a script.
TEST_F(KovaCliTest, ShellHelpListsTheSteps) {
    KovaResult words = Kova(L"shell", "help\n");
    EXPECT_EQ(words.exitCode, 0u) << words.err;
    // The leading newline and two spaces anchor each entry at the start of an indented line, so
    // the word "scan" inside another sentence would not satisfy the check.
    for (const char* step : {"\n  scan [--timeout S]", "\n  info ID", "\n  connect [ID] [--mode MODE]", "\n  disconnect [ID]",
                             "\n  quit", "\n  help"}) {
        EXPECT_TRUE(Contains(words.out, step)) << step << " missing from:\n" << words.out;
    }
    // Inside the shell the steps are typed without the program's name, so the command-line usage
    // text must not appear.
    EXPECT_FALSE(Contains(words.out, "Usage:")) << words.out;

    std::vector<json> lines = JsonLines(Kova(L"--json shell", "help\n").out);
    json help = ResultOf(lines, "help");
    // Fatal, as the loop and the index below rely on an array.
    ASSERT_TRUE(help["steps"].is_array()) << help;
    std::vector<std::string> steps;
    for (const json& step : help["steps"]) steps.push_back(step["step"]);
    // Compares the order too, not just the names; the next check depends on it, with `info` at
    // index 2.
    EXPECT_EQ(steps, (std::vector<std::string>{"scan", "list", "info", "status", "connect", "disconnect", "screen-mode", "quit", "help"}));
    EXPECT_EQ(help["steps"][2]["usage"], "info ID");
}

// Feeds three bad steps in a row. Three error lines show that the shell goes on after each of
// them, and exit code 1 shows that they are still remembered at the end.
TEST_F(KovaCliTest, AMistypedStepGetsTheNearestSteps) {
    KovaResult run = Kova(L"shell", "stauts\nfrobnicate\nlist --type pictures\n");
    EXPECT_EQ(run.exitCode, 1u);
    // The third step is known but has a bad value, so it gets the value's message and a pointer to
    // "help" in place of a usage line.
    EXPECT_EQ(TextLines(run.err), (std::vector<std::string>{
                                      "kova: \"stauts\" is not a step; did you mean status?",
                                      "kova: \"frobnicate\" is not a step: use scan, list, info, status, connect, disconnect, "
                                      "screen-mode, quit or help",
                                      "kova: --type: \"pictures\" is not a type: use all, video or audio (\"help\" lists the steps)"}));
    std::vector<json> lines = JsonLines(Kova(L"--json shell", "stauts\n").out);
    ASSERT_FALSE(lines.empty());
    // The failed step is reported as it was typed, not as the suggestion.
    EXPECT_EQ(lines.back()["failed_step"], "stauts");
}

// The application caps its messages at 511 characters, so with 200 adapters its list names 27 ids
// of 15 characters. kova says that the list may be cut, and the scan it points at names all 200.
TEST_F(KovaCliTest, AListThatFillsTheApplicationsAnswerSaysItMayBeCut) {
    // 200 adapters are far more than one answer can hold, which forces the cut.
    UseScenario("generate_adapters=200\n");
    KovaResult words = Kova(L"list");
    // A list that may be cut is still a success: the ids go to standard output and the warning to
    // standard error, so a script that reads the ids is not disturbed.
    EXPECT_EQ(words.exitCode, 0u) << words.err;
    std::vector<std::string> ids = Lines(words.out);
    ASSERT_EQ(ids.size(), 27u) << words.out;
    EXPECT_EQ(ids.front(), "KOVA-GEN-000001");
    EXPECT_EQ(ids.back(), "KOVA-GEN-000027");
    EXPECT_TRUE(Contains(words.err, "may be incomplete")) << words.err;
    EXPECT_TRUE(Contains(words.err, "kova scan")) << words.err;

    // The filtered list must carry the warning as well. It shows fewer ids than the application
    // sent, so the mark has to follow from the application's answer and not from the number of ids
    // left after the filter.
    for (const wchar_t* arguments : {L"--json list", L"--json list --type audio"}) {
        SCOPED_TRACE(Narrow(arguments));
        // Copies the last line out of the vector; a reference would dangle, since the vector is a
        // temporary that ends with the statement.
        json list = JsonLines(Kova(arguments).out).back();
        EXPECT_EQ(list["ok"], true);
        EXPECT_EQ(list["may_be_cut"], true);
        EXPECT_TRUE(Contains(list.value("warning", ""), "kova scan")) << list;
    }
    json audio = JsonLines(Kova(L"--json list --type audio").out).back();
    EXPECT_EQ(audio["adapters"].size(), 9u) << audio;  // every third of the 27

    // The scan is not bound by the length of one answer, which is why the warning points to it.
    json scan = JsonLines(Kova(L"--json --quiet scan").out).back();
    EXPECT_EQ(scan["count"], 200) << scan;

    // A short list is whole and says nothing.
    UseScenario(kThreeAdapters);
    KovaResult whole = Kova(L"list");
    EXPECT_TRUE(whole.err.empty()) << whole.err;
    // The key is present and false for a whole list, so a script can read it without testing for
    // it first.
    EXPECT_EQ(JsonLines(Kova(L"--json list").out).back()["may_be_cut"], false);
}

// Ends the stand-in application that kova started, as if it had crashed or been killed.
bool KillApplicationOf(DWORD parent) { return TerminateChildProcesses(parent, L"KovaApp.exe"); }

// The application killed during `connect --for 10`: one clear line, one result, and no Shutdown
// error, although the object is no longer initialised when kova goes.
TEST_F(KovaCliTest, TheApplicationsEndWhileConnectedIsOneLineAndOneResult) {
    {
        // The inner block ends this run before the second one, in words, starts.
        KovaRun run(DllArgument() + L" --json connect --for 10");
        // The kill has to fall within the connection, so the test waits for the connect step's
        // result first. Killing earlier would test a failed connect instead.
        ASSERT_TRUE(run.WaitForOutput("\"step\":\"StartConnectionToAdapter\"")) << run.Out() << run.Err();
        // Looks for the application among the children of this kova process, so another running
        // copy is left alone.
        ASSERT_TRUE(KillApplicationOf(run.ProcessId()));
        // Eight seconds is less than the ten of --for, so an exit in time shows that the
        // application's end stopped the wait and not the timer.
        EXPECT_EQ(run.Wait(8000), 3u) << run.Err();
        std::vector<json> lines = JsonLines(run.Out());
        // The disconnected event must still come, with the adapter's id, although the application
        // can no longer send anything.
        EXPECT_EQ(Events(lines), (std::vector<std::string>{"initialized", "connected", "disconnected:KOVA-7F3A-000001"}));
        ASSERT_FALSE(lines.empty());
        const json& last = lines.back();
        EXPECT_EQ(last["command"], "connect");
        EXPECT_EQ(last["ok"], false);
        EXPECT_EQ(last["reason"], "RC_CONNECTION_DROPPED");
        EXPECT_EQ(last["application_ended"], true);
        EXPECT_EQ(last["error"], "The Kova application ended while connected.");
        // Each earlier line must report success and none may be a Shutdown step, so the
        // application's end appears as a single failure, in the last line.
        for (const json& line : lines) {
            EXPECT_NE(line.value("step", ""), "Shutdown") << "the session was over: " << line;
            // Compares addresses, which works because `last` and `line` both refer to elements of
            // `lines`; a copy of either would break it. Events have no `ok` and count as true.
            if (&line != &last) {
                EXPECT_TRUE(line.value("ok", true)) << line;
            }
        }
        // With --json the failure is told in the result alone.
        EXPECT_TRUE(run.Err().empty()) << run.Err();
    }
    KovaRun run(DllArgument() + L" connect --for 10");
    ASSERT_TRUE(run.WaitForOutput("Connected to KOVA-7F3A-000001")) << run.Out() << run.Err();
    ASSERT_TRUE(KillApplicationOf(run.ProcessId()));
    EXPECT_EQ(run.Wait(8000), 3u);
    // An exact comparison with one line: a second message, such as one about Shutdown, would fail
    // it.
    EXPECT_EQ(TextLines(run.Err()), (std::vector<std::string>{"kova: The Kova application ended while connected."}));
    EXPECT_TRUE(Contains(run.Out(), "WM_KOVA_DISCONNECTED: RC_CONNECTION_DROPPED")) << run.Out();
    std::vector<std::string> requests = Requests();
    // With the application gone there is nobody to shut down, so no such request may be in the
    // log.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "SHUTDOWN"), 0);
}

// While idle none of the component's messages follows the application's end; the notice that
// kova asks for (IKovaNotices) ends the watch at once, long before its --for, and kova reports
// the end instead of a failed Shutdown.
TEST_F(KovaCliTest, TheApplicationsEndDuringAWatchEndsItAtOnce) {
    {
        // The 120 seconds are far beyond the 8-second wait below, so the watch cannot have run out
        // by itself.
        KovaRun run(DllArgument() + L" --json watch --for 120");
        // Waits until the session is up; before that, a kill would hit the start and not the
        // watch.
        ASSERT_TRUE(run.WaitForOutput("\"event\":\"initialized\"")) << run.Out() << run.Err();
        ASSERT_TRUE(KillApplicationOf(run.ProcessId()));
        EXPECT_EQ(run.Wait(8000), 3u) << run.Err();
        std::vector<json> lines = JsonLines(run.Out());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["command"], "watch");
        EXPECT_EQ(lines.back()["application_ended"], true);
        EXPECT_EQ(lines.size(), 2u) << run.Out();  // the event and the result: no Shutdown line
    }
    KovaRun run(DllArgument() + L" watch --for 120");
    // "Watching" is the sign in words that the session is up and the watch has begun.
    ASSERT_TRUE(run.WaitForOutput("Watching")) << run.Out() << run.Err();
    ASSERT_TRUE(KillApplicationOf(run.ProcessId()));
    EXPECT_EQ(run.Wait(8000), 3u);
    EXPECT_EQ(TextLines(run.Err()), (std::vector<std::string>{"kova: The Kova application ended during the watch."}));
    std::vector<std::string> requests = Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "SHUTDOWN"), 0);
}

// Zero is a valid duration and not "no limit": the connection is made, then ended at once by kova
// itself, hence RC_USER_DISCONNECTED.
TEST_F(KovaCliTest, ForZeroSecondsDisconnectsAtOnce) {
    KovaResult run = Kova(L"--json connect --for 0");
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    std::vector<json> lines = JsonLines(run.out);
    EXPECT_EQ(Events(lines), (std::vector<std::string>{"initialized", "connected", "disconnected:KOVA-7F3A-000001"}));
    EXPECT_EQ(lines.back()["reason"], "RC_USER_DISCONNECTED");
    // Read before the watch runs below, so that the last two entries belong to this connect.
    std::vector<std::string> requests = Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "CONNECT"), 1);
    // Fatal, because the next line steps back two entries from the end.
    ASSERT_GE(requests.size(), 2u);
    // The order matters: the adapter is released first and the application is shut down after it.
    EXPECT_EQ(std::vector<std::string>(requests.end() - 2, requests.end()), (std::vector<std::string>{"DISCONNECT", "SHUTDOWN"}));
    // With a duration given, the watch ends by itself, so its text must not tell the user to press
    // Ctrl+C; this holds for zero and for a positive time.
    EXPECT_FALSE(Contains(Kova(L"watch --for 0").out, "Ctrl+C"));
    EXPECT_FALSE(Contains(Kova(L"watch --for 1").out, "Ctrl+C"));
}

// check ends with a verdict that says what is missing and what to do, and its last JSON line is
// ok only when everything is there.
TEST_F(KovaCliTest, CheckEndsWithAVerdict) {
    // A path that the test does not create, so the entry exists but leads to no program.
    const std::wstring missingFolder = TempPath(L"_no_program") + L"\\";
    // The rows go through the stages in turn: no registry entry, an entry without its program, and
    // a program that does not start. Exit code 2 stands for the first two, 3 for the last.
    struct Case {
        const char* what;
        bool entry;                  // the application's entry is there
        std::wstring folder;         // its InstallLocation; empty: the stand-in's
        std::string scenario;        // the stand-in's, when it starts
        DWORD exitCode;
        std::string failedStep;
        std::string verdict;
        std::string hint;
    } const cases[] = {
        {"no entry", false, L"", "", 2, "application", "The Kova application is not installed.", "tools\\KovaApp.exe /Install"},
        {"the program missing", true, missingFolder, "", 2, "application", "KovaApp.exe is missing.", "Repair or reinstall"},
        {"a start that fails", true, L"", "start=unable\n", 3, "Initialize", "it did not start and answer", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallEntry);
        // The entry is deleted before each row, so nothing of the previous row is left and a row
        // with `entry` false really has none.
        if (c.entry) InstallApplication();
        // Comes after InstallApplication, so that the row's own folder is the one that stands.
        if (!c.folder.empty()) SetRegistryString(HKEY_LOCAL_MACHINE, kUninstallEntry, L"InstallLocation", c.folder);
        // Set for every row, so that a failing scenario cannot carry over into a row that names
        // none.
        UseScenario(c.scenario.empty() ? std::string(kThreeAdapters) : c.scenario);

        KovaResult words = Kova(L"check");
        EXPECT_EQ(words.exitCode, c.exitCode) << words.err;
        EXPECT_TRUE(Contains(words.err, c.verdict)) << words.err;
        EXPECT_TRUE(Contains(words.err, c.hint)) << words.err;

        // Runs check again for its JSON form; the registry and the scenario are unchanged since
        // the run in words.
        std::vector<json> lines = JsonLines(Kova(L"--json check").out);
        ASSERT_FALSE(lines.empty());
        const json& verdict = lines.back();
        EXPECT_EQ(verdict["ok"], false);
        EXPECT_EQ(verdict["failed_step"], c.failedStep);
        EXPECT_TRUE(Contains(verdict.value("error", ""), c.verdict)) << verdict;
        json application = ResultOf(lines, "check", "application");
        // The step for the application fails in the first two rows. In the third it succeeds,
        // since the program is there and the failure comes later, in Initialize.
        EXPECT_EQ(application["ok"], c.failedStep != "application") << application;
        if (c.entry) {
            EXPECT_TRUE(application["entry"].is_string()) << application;
            // False in the second row, whose folder is missing, and true in the third. The first
            // row has no entry and is not asked.
            EXPECT_EQ(application["program_exists"], c.folder.empty()) << application;
        }
    }
}

// A PE file's headers and nothing else: enough for kova to tell the machine it was built for.
std::wstring ForeignDll() {
    // Picks the opposite of this test's own pointer size: a 64-bit test writes an I386 header, a
    // 32-bit one an AMD64 header.
    const WORD foreign = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The field is four bytes, little-endian. The other three are already zero, so this one byte
    // sets the offset of the PE header to 0x40.
    bytes[0x3C] = 0x40;  // e_lfanew
    // The length is given because a plain C string would end at the first zero byte and drop the
    // rest of the signature.
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    // The machine field follows the four signature bytes, low byte first: AMD64, 0x8664, is
    // written as 0x64 and then 0x86.
    bytes[0x44] = static_cast<char>(foreign & 0xFF);
    bytes[0x45] = static_cast<char>(foreign >> 8);
    const std::wstring path = TempPath(L"_foreign.dll");
    // Binary mode keeps the bytes as they are. The stream is a temporary, so the file is flushed
    // and closed before the path is returned; the caller deletes it.
    std::ofstream(path.c_str(), std::ios::binary) << bytes;
    return path;
}

TEST_F(KovaCliTest, ADllOfTheOtherBitnessIsNamedAsSuch) {
    // Takes this test's own bitness as that of the kova it runs, so the two must be built alike.
    const bool wide = sizeof(void*) == 8;
    const std::string own = wide ? "64-bit (x64)" : "32-bit (x86)";
    const std::string other = wide ? "32-bit (x86)" : "64-bit (x64)";
    const std::wstring dll = ForeignDll();
    // The header alone has to be enough for the message, since the file holds no code that could
    // be loaded.
    KovaResult run = RunKova(L"--dll \"" + dll + L"\" version");
    ::DeleteFileW(dll.c_str());
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_TRUE(Contains(run.err, "is a " + other + " DLL, and this kova is a " + own + " program")) << run.err;
    // The message also has to name the DLL that would fit, by its folder for this bitness.
    EXPECT_TRUE(Contains(run.err, std::string("bin\\") + (wide ? "x64" : "x86") + "\\QuimbelKovaExtensions.dll")) << run.err;
    EXPECT_EQ(TextLines(run.err).size(), 1u) << run.err;
    // The loader's code, by its name.
    const std::wstring copy = ForeignDll();
    json machine = JsonLines(RunKova(L"--json --dll \"" + copy + L"\" version").out).back();
    ::DeleteFileW(copy.c_str());
    EXPECT_EQ(machine["code"]["name"], "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)") << machine;

#ifdef KOVA_X86_DLL_PATH
    // By ProgID, with only the 32-bit build registered (by the 32-bit regsvr32 of this prefix).
    auto regsvr32 = [](const std::wstring& arguments) {
        // The 32-bit system folder holds the 32-bit regsvr32, which loads the 32-bit DLL and
        // registers it for 32-bit programs.
        wchar_t folder[MAX_PATH];
        ::GetSystemWow64DirectoryW(folder, MAX_PATH);
        // /s suppresses the message boxes, which would otherwise wait for somebody to close them.
        std::wstring commandLine = L"\"" + std::wstring(folder) + L"\\regsvr32.exe\" /s " + arguments + L" \"" +
                                   WinePathFromUnix(KOVA_X86_DLL_PATH) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created{};
        // Stays STILL_ACTIVE when the process cannot be started, and GetExitCodeProcess gives the
        // same value after a wait that ran out. Neither is 0, so both count as a failure.
        DWORD code = STILL_ACTIVE;
        if (StartProcess(commandLine, FALSE, 0, startup, created)) {
            ::WaitForSingleObject(created.hProcess, 30000);
            ::GetExitCodeProcess(created.hProcess, &code);
            ::CloseHandle(created.hThread);
            ::CloseHandle(created.hProcess);
        }
        return code;
    };
    // Fatal, because without the registration the runs below would meet a different error.
    ASSERT_EQ(regsvr32(L""), 0u);
    // No --dll here, so kova has to find the component through its registration.
    KovaResult byProgId = RunKova(L"version");
    KovaResult byProgIdJson = RunKova(L"--json version");
    // Unregisters after both runs but before their results are checked, so a failed check does not
    // leave the registration behind for other tests.
    EXPECT_EQ(regsvr32(L"/u"), 0u);
    EXPECT_EQ(byProgId.exitCode, 3u);
    EXPECT_TRUE(Contains(byProgId.err, "registered only for 32-bit (x86) programs")) << byProgId.err;
    EXPECT_TRUE(Contains(byProgId.err, "CoCreateInstance gives REGDB_E_CLASSNOTREG")) << byProgId.err;
    // The JSON form keeps the original COM error, while the words above add what it means here.
    EXPECT_EQ(JsonLines(byProgIdJson.out).back()["code"]["name"], "REGDB_E_CLASSNOTREG") << byProgIdJson.out;
#endif
}

}  // namespace
