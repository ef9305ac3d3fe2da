// kova.exe end to end under Wine: the built program against the stand-in Kova application, which
// the component launches from the prefix's own Uninstall entry (written by the fixture) with the
// scenario and the request log that kova's environment hands on. The object comes from the
// built DLL through --dll, or by ProgID after a registration of the test's own.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/kova_cli_fixture.h"
#include "tests/support/paths.h"
#include "tests/support/registry_sandbox.h"

namespace {

using nlohmann::json;

// Both switches go through RunKova, which adds no --dll argument, so help and version have to
// answer without being told where the component is.
TEST_F(KovaCliTest, HelpListsEveryCommandAndTheExitCodes) {
    KovaResult help = RunKova(L"--help");
    EXPECT_EQ(help.exitCode, 0u);
    for (const char* command : {"version", "check", "status", "scan", "list", "info", "connect", "shell", "screen-mode", "watch"}) {
        // The line break, the two spaces and the trailing space tie the name to the start of a
        // help line. The word "list" inside another command's description would not satisfy "\n
        // list ".
        EXPECT_TRUE(Contains(help.out, std::string("\n  ") + command + " ")) << command << " missing from:\n" << help.out;
    }
    for (const char* code : {"0  success", "1  usage error", "2  the Kova application is not installed", "4  kova's own --timeout",
                             "5  interrupted"}) {
        EXPECT_TRUE(Contains(help.out, code)) << code;
    }
    KovaResult connectHelp = RunKova(L"connect --help");
    EXPECT_EQ(connectHelp.exitCode, 0u);
    EXPECT_TRUE(Contains(connectHelp.out, "--mode")) << connectHelp.out;
    EXPECT_TRUE(Contains(connectHelp.out, "--for")) << connectHelp.out;

    KovaResult version = RunKova(L"--version");
    EXPECT_EQ(version.exitCode, 0u);
    // KOVA_VERSION is joined to the text by the compiler, so it has to be defined as a string
    // literal and not as a bare number.
    EXPECT_TRUE(Contains(version.out, "kova " KOVA_VERSION)) << version.out;
}

// Each entry breaks one rule of the command line: no command, an unknown option, a wrong or
// missing value, a negative or non-numeric time-out, two options that exclude each other. All must
// end the same way, before anything is started.
TEST_F(KovaCliTest, BadArgumentsGiveExitOneAndTheUsage) {
    // A mistyped command gets one line instead (kova_cli_explains_test.cpp).
    for (const wchar_t* arguments : {L"", L"--bogus status", L"list --type pictures", L"info",
                                     L"connect --mode sideways", L"--timeout -1 status", L"scan --timeout soon",
                                     L"screen-mode", L"--quiet --verbose status"}) {
        KovaResult run = Kova(arguments);
        EXPECT_EQ(run.exitCode, 1u) << "kova " << std::string(arguments, arguments + wcslen(arguments));
        EXPECT_TRUE(Contains(run.err, "Usage:")) << run.err;
        // The usage belongs on the error stream. A script that reads kova's output must find
        // nothing there after a usage error.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_TRUE(Requests().empty()) << "a usage error started the application";
}

TEST_F(KovaCliTest, VersionNamesTheApiTheComponentAndItself) {
    KovaResult human = Kova(L"version");
    EXPECT_EQ(human.exitCode, 0u) << human.err;
    EXPECT_TRUE(Contains(human.out, "API version: 1.0\n")) << human.out;
    EXPECT_TRUE(Contains(human.out, "QuimbelKovaExtensions.dll")) << human.out;

    KovaResult machine = Kova(L"--json version");
    // JsonLines itself fails the test on a line that is not a JSON object, so stray human text in
    // the --json output is caught here too.
    std::vector<json> lines = JsonLines(machine.out);
    // An ASSERT, because the checks below index lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["command"], "version");
    EXPECT_EQ(lines[0]["ok"], true);
    EXPECT_EQ(lines[0]["code"]["name"], "S_SUCCESS");
    EXPECT_EQ(lines[0]["api_version"], "1.0");
    // The component and kova are compared with the same KOVA_VERSION, so the two have to be built
    // with one version.
    EXPECT_EQ(lines[0]["component_version"], KOVA_VERSION);
    EXPECT_EQ(lines[0]["cli_version"], KOVA_VERSION);
    // The conversion from json throws if the field is missing or not a string, which ends this
    // test at once.
    std::string path = lines[0]["component_path"];
    EXPECT_TRUE(Contains(path, "QuimbelKovaExtensions.dll")) << path;
}

TEST_F(KovaCliTest, CheckStartsAndStopsTheApplication) {
    KovaResult human = Kova(L"check");
    EXPECT_EQ(human.exitCode, 0u) << human.err;
    EXPECT_TRUE(Contains(human.out, "KovaSupported: Yes\n")) << human.out;
    EXPECT_TRUE(Contains(human.out, "KovaVersion: 2.1\n")) << human.out;
    // The line break after the name pins the program's path to the end of its line.
    EXPECT_TRUE(Contains(human.out, "kova_app\\KovaApp.exe\n")) << human.out;
    EXPECT_TRUE(Contains(human.out, "The Kova application is installed, starts and answers.")) << human.out;
    // Read before the second run, so the log covers a single check: one START and one SHUTDOWN,
    // with no other request between them.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"START", "SHUTDOWN"}));

    std::vector<json> lines = JsonLines(Kova(L"--json check").out);
    // check reports its steps on lines of their own. The lookups with a step name read those, and
    // the last one, without a step, reads the verdict on the whole command.
    EXPECT_EQ(ResultOf(lines, "check", "KovaSupported")["value"], "Yes");
    EXPECT_EQ(ResultOf(lines, "check", "application")["program_exists"], true);
    EXPECT_EQ(ResultOf(lines, "check", "Initialize")["ok"], true);
    EXPECT_EQ(ResultOf(lines, "check", "Shutdown")["ok"], true);
    EXPECT_EQ(ResultOf(lines, "check")["ok"], true);
}

// A 32-bit installer's entry (the 32-bit view): found by the component of either bitness, and
// so by check, which names the entry where it found it.
TEST_F(KovaCliTest, CheckFindsTheEntryOfA32BitInstallerAsTheComponentDoes) {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallEntry);
    HKEY entry = nullptr;
    // KEY_WOW64_32KEY puts the key into the 32-bit view of the registry. The entry in the default
    // view was deleted above, so this is the one left to find. A failure stops the test here,
    // because the writes below need the handle.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallEntry, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                                nullptr, &entry, nullptr),
              ERROR_SUCCESS);
    // RegSetValueExW takes the size of a string in bytes with its terminator, hence (size() + 1) *
    // sizeof(wchar_t). This name has 15 characters, so 16 * 2 = 32 bytes are written.
    const std::wstring name = L"Quimbel(R) Kova";
    const std::wstring folder = WinePathFromUnix(KOVA_APP_DIR) + L"\\";
    // Together these make version 2.1, which the component accepts. Version 2.0 is refused, as the
    // next test shows.
    const DWORD major = 2, minor = 1;
    ::RegSetValueExW(entry, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                     static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    ::RegSetValueExW(entry, L"VersionMajor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), sizeof(major));
    ::RegSetValueExW(entry, L"VersionMinor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minor), sizeof(minor));
    ::RegSetValueExW(entry, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(entry);

    // The run is finished and its output parsed before the entry is removed, and the removal comes
    // before the checks, so a failed check cannot leave the entry behind for later tests.
    std::vector<json> lines = JsonLines(Kova(L"--json check").out);
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUninstallEntry, KEY_WOW64_32KEY, 0);
    EXPECT_EQ(ResultOf(lines, "check", "KovaSupported")["value"], "Yes");
    EXPECT_EQ(ResultOf(lines, "check", "application")["program_exists"], true);
    EXPECT_EQ(ResultOf(lines, "check")["ok"], true);
}

// check judges the entry with the component's own rules: what Initialize would refuse is not
// reported as usable, and the step says why.
TEST_F(KovaCliTest, CheckDoesNotOfferWhatTheComponentRefuses) {
    struct Case {
        const char* what;
        const wchar_t* value;
        DWORD minor;               // with VersionMajor 2
        const wchar_t* folder;     // null: the stand-in's folder
        // Whether the result names a program path. A relative folder gives none, while an
        // application of a refused version is still named.
        bool programKnown;
        // The cause is compared as a whole. The error only has to occur somewhere within the
        // command's error text.
        std::string cause;
        std::string error;
    } const cases[] = {
        {"a folder that is not absolute", L"InstallLocation", 1, L"kova_app\\", false,
         "the InstallLocation \"kova_app\\\" is not used: it is not an absolute path",
         "The Kova application is not installed"},
        {"version 2.0", L"VersionMinor", 0, nullptr, true, "the installed Kova application is version 2.0",
         "The installed Kova application, version 2.0, is not one that the component supports."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry is written afresh for each case, so the relative folder of the first does not
        // carry over into the second. The first case also sets minor version 1, which keeps the
        // version acceptable and leaves the folder as the only fault.
        InstallApplication();
        SetRegistryDword(HKEY_LOCAL_MACHINE, kUninstallEntry, L"VersionMinor", c.minor);
        if (c.folder) SetRegistryString(HKEY_LOCAL_MACHINE, kUninstallEntry, L"InstallLocation", c.folder);

        KovaResult run = Kova(L"--json check");
        // An application that is present but refused gives the same exit code as one that is not
        // installed.
        EXPECT_EQ(run.exitCode, 2u) << run.err;
        std::vector<json> lines = JsonLines(run.out);
        json application = ResultOf(lines, "check", "application");
        EXPECT_EQ(application["usable"], false);
        EXPECT_EQ(application["cause"], c.cause);
        // On a json object that is not const, operator[] yields null for an absent key, so a
        // program that is null and one that is missing both count as not known.
        EXPECT_EQ(application["program"].is_string(), c.programKnown) << application;
        // value() with a default turns an absent key into an empty string, so the check fails with
        // the object printed and does not throw.
        EXPECT_TRUE(Contains(application.value("entry", ""), "Uninstall\\QuimbelKova")) << application;
        EXPECT_TRUE(Contains(ResultOf(lines, "check").value("error", ""), c.error)) << run.out;
    }
    // Looked at after both cases, so neither of them may have reached the application.
    EXPECT_TRUE(Requests().empty()) << "check started an application that the component would refuse";
}

// Another program's sub-key name of the registry's longest length, before the application's
// entry, hides nothing: the component and check both find the application.
TEST_F(KovaCliTest, CheckFindsTheEntryBehindASubKeyNameOfTheLongestLength) {
    // 255 characters is the longest name that a registry key can have. RegEnumKeyExW needs a
    // buffer of 256 to return it with its terminator, and reports an error for this key when the
    // buffer is smaller, so an enumeration that stops at the first error would miss the entries
    // after it.
    const std::wstring other = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::wstring(255, L'A');
    SetRegistryString(HKEY_LOCAL_MACHINE, other, L"DisplayName", L"Other Program");
    // As with the 32-bit entry, the foreign key is removed right after the run and before the
    // checks.
    std::vector<json> lines = JsonLines(Kova(L"--json check").out);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, other.c_str());
    EXPECT_EQ(ResultOf(lines, "check", "KovaSupported")["value"], "Yes");
    EXPECT_EQ(ResultOf(lines, "check", "application")["usable"], true);
    EXPECT_EQ(ResultOf(lines, "check")["ok"], true);
}

TEST_F(KovaCliTest, NotInstalledGivesExitTwoWithASentence) {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallEntry);
    // Each says so and what to do: install the application, or register the SDK's stand-in.
    for (const wchar_t* command : {L"check", L"status", L"scan", L"connect --for 1"}) {
        // The commands differ in what they do after the start, but each has to get the application
        // running first, so the exit code and the advice must be the same for all four.
        KovaResult run = Kova(command);
        EXPECT_EQ(run.exitCode, 2u) << Narrow(command) << "\n" << run.err;
        EXPECT_TRUE(Contains(run.err, "Kova application is not installed")) << run.err;
        EXPECT_TRUE(Contains(run.err, "tools\\KovaApp.exe /Install")) << run.err;
    }
    KovaResult machine = Kova(L"--json status");
    EXPECT_EQ(machine.exitCode, 2u);
    // The failure of a step is reported in the command's own result, and failed_step tells which
    // step it was.
    json initialize = ResultOf(JsonLines(machine.out), "status");
    EXPECT_EQ(initialize["failed_step"], "Initialize");
    EXPECT_EQ(initialize["code"]["name"], "E_INVALID_KOVAVERSION");
    // The code is printed as an unsigned number: 0x8004900D is 2147782669. The same bits read as a
    // signed HRESULT would be -2147184627 and would not match.
    EXPECT_EQ(initialize["code"]["value"], 0x8004900Du);
    EXPECT_EQ(initialize["ok"], false);
    // The component's description, with its cause.
    EXPECT_TRUE(Contains(initialize.value("error", ""), "E_INVALID_KOVAVERSION: the Kova application is not installed")) << initialize;
    EXPECT_TRUE(Contains(initialize.value("error", ""), "DisplayName")) << initialize;
    EXPECT_TRUE(Contains(initialize.value("hint", ""), "KovaApp.exe /Install")) << initialize;
    EXPECT_TRUE(Requests().empty());
}

TEST_F(KovaCliTest, StatusPrintsEveryHostStatusKey) {
    KovaResult human = Kova(L"status");
    EXPECT_EQ(human.exitCode, 0u) << human.err;
    // The whole list is compared, so the order and the number of the lines count as well. A key
    // without a value still gets its line: Lines() takes off only a carriage return, so the space
    // after "ConnectedAdapterID:" must be there.
    EXPECT_EQ(Lines(human.out), (std::vector<std::string>{"AgentLoaded: Yes", "KovaConnectionInUse: No", "ConnectedAdapterID: ",
                                                          "DefaultAdapterID: KOVA7F3A000001"}));

    std::vector<json> lines = JsonLines(Kova(L"--json status").out);
    json status = ResultOf(lines, "status");
    EXPECT_EQ(status["ok"], true);
    EXPECT_EQ(status["status"]["AgentLoaded"], "Yes");
    EXPECT_EQ(status["status"]["DefaultAdapterID"], "KOVA7F3A000001");
    // With --json the events share the output with the results. A status run has one event, that
    // of the start.
    EXPECT_EQ(Events(lines), (std::vector<std::string>{"initialized"}));
}

TEST_F(KovaCliTest, ScanPrintsEachAdapterAsDiscoveredThenTheCount) {
    KovaResult human = Kova(L"scan");
    EXPECT_EQ(human.exitCode, 0u) << human.err;
    // Each line holds id, name, media type and signal, parted by two spaces. The second adapter's
    // -61 is the same signal that the info command gives for it.
    EXPECT_EQ(Lines(human.out), (std::vector<std::string>{"KOVA-7F3A-000001  Living Room TV  AT_AUDIO_VIDEO  -42",
                                                          "KOVA-7F3A-000002  Meeting Room Display  AT_AUDIO_VIDEO  -61",
                                                          "KOVA-7F3A-000003  Kitchen Speaker  AT_AUDIO_ONLY  -70",
                                                          "3 adapter(s) found"}));

    KovaResult machine = Kova(L"--json scan");
    EXPECT_EQ(machine.exitCode, 0u);
    std::vector<json> lines = JsonLines(machine.out);
    // An adapter's event shows here as the event name, a colon and the id, so this one comparison
    // covers the order of discovery too.
    EXPECT_EQ(Events(lines), (std::vector<std::string>{"initialized", "adapter_discovered:KOVA-7F3A-000001",
                                                       "adapter_discovered:KOVA-7F3A-000002",
                                                       "adapter_discovered:KOVA-7F3A-000003", "scan_complete"}));
    // The indexes below go up to 4. They rely on the five events coming before any result line: 0
    // is the start, 1 to 3 are the adapters, and 4 is the end of the scan.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1]["message"], "WM_KOVA_ADAPTER_DISCOVERED");
    EXPECT_EQ(lines[1]["reason"], "RC_SUCCESS");
    EXPECT_EQ(lines[1]["name"], "Living Room TV");
    EXPECT_EQ(lines[3]["media"], "AT_AUDIO_ONLY");
    EXPECT_EQ(lines[4]["count"], 3);
    json scan = ResultOf(lines, "scan");
    EXPECT_EQ(scan["ok"], true);
    EXPECT_EQ(scan["count"], 3);
    EXPECT_EQ(ResultOf(lines, "scan", "Shutdown")["ok"], true);
    // The command's result comes last, after the events it sums up and the Shutdown.
    EXPECT_EQ(lines.back(), scan);

    // Quiet: the results alone.
    std::vector<json> quiet = JsonLines(Kova(L"--json --quiet scan").out);
    // --quiet takes away the events, but the count must still be in the command's result.
    EXPECT_TRUE(Events(quiet).empty());
    EXPECT_EQ(ResultOf(quiet, "scan")["count"], 3);
}

TEST_F(KovaCliTest, AFailingScanGivesExitThreeNamingItsReason) {
    // The three adapters stay in the scenario and one line is added, so the scan's result is the
    // only difference from a scan that succeeds.
    UseScenario(std::string(kThreeAdapters) + "scan_result=Failure\n");
    KovaResult human = Kova(L"scan");
    EXPECT_EQ(human.exitCode, 3u);
    // Only the prefix is checked, which leaves open which reason the failed scan gives.
    EXPECT_TRUE(Contains(human.err, "RC_")) << human.err;
    json scan = ResultOf(JsonLines(Kova(L"--json scan").out), "scan");
    EXPECT_EQ(scan["ok"], false);
    EXPECT_NE(scan["reason"], "RC_SUCCESS");
}

TEST_F(KovaCliTest, ListGivesOneIdALine) {
    struct Case {
        const wchar_t* arguments;
        std::vector<std::string> ids;
    };
    // The type is accepted in either letter case. An adapter for audio and video counts as video
    // and not as audio, so the two types split the three adapters into two and one. With nothing
    // connected the list is empty, and that is still a success.
    for (const Case& c : {Case{L"list", {"KOVA-7F3A-000001", "KOVA-7F3A-000002", "KOVA-7F3A-000003"}},
                          Case{L"list --type VIDEO", {"KOVA-7F3A-000001", "KOVA-7F3A-000002"}},
                          Case{L"list --type audio", {"KOVA-7F3A-000003"}}, Case{L"list --connected", {}}}) {
        KovaResult run = Kova(c.arguments);
        EXPECT_EQ(run.exitCode, 0u) << run.err;
        EXPECT_EQ(Lines(run.out), c.ids) << std::string(c.arguments, c.arguments + wcslen(c.arguments));
    }
    json list = ResultOf(JsonLines(Kova(L"--json list --type video").out), "list");
    // Braces around two plain strings make a JSON array. They would make an object only if each
    // element were itself a pair that starts with a string.
    EXPECT_EQ(list["adapters"], json({"KOVA-7F3A-000001", "KOVA-7F3A-000002"}));
    // The type was given as "video". The result carries the component's spelling and not the typed
    // one.
    EXPECT_EQ(list["adapter_type"], "Video");
    EXPECT_EQ(list["may_be_cut"], false);
}

TEST_F(KovaCliTest, InfoGivesTheFiveItems) {
    KovaResult human = Kova(L"info KOVA-7F3A-000002");
    EXPECT_EQ(human.exitCode, 0u) << human.err;
    EXPECT_EQ(Lines(human.out), (std::vector<std::string>{"Name: Meeting Room Display", "Version: 3.1.0", "State: Available",
                                                          "Media: AT_AUDIO_VIDEO", "Signal: -61"}));
    // The id is well formed as an argument, so this is no usage error. The lookup fails at Name,
    // the first of the five items, and the result names that item.
    KovaResult unknown = Kova(L"--json info KOVA-NOT-THERE-0");
    EXPECT_EQ(unknown.exitCode, 3u);
    json info = ResultOf(JsonLines(unknown.out), "info");
    EXPECT_EQ(info["code"]["name"], "E_ADAPTER_NOT_FOUND");
    EXPECT_EQ(info["failed_step"], "GetAdapterInformation");
    EXPECT_EQ(info["item"], "Name");
    EXPECT_EQ(info["ok"], false);
}

TEST_F(KovaCliTest, ConnectForOneSecondEndsDisconnected) {
    KovaResult human = Kova(L"connect KOVA-7F3A-000002 --for 1");
    EXPECT_EQ(human.exitCode, 0u) << human.err;
    EXPECT_TRUE(Contains(human.out, "WM_KOVA_CONNECTED: RC_SUCCESS")) << human.out;
    EXPECT_TRUE(Contains(human.out, "WM_KOVA_DISCONNECTED: RC_USER_DISCONNECTED")) << human.out;
    EXPECT_TRUE(Contains(human.out, "Disconnected KOVA-7F3A-000002")) << human.out;
    std::vector<std::string> requests = Requests();
    // The iterator end() - 2 below needs at least two entries in the log.
    ASSERT_GE(requests.size(), 3u);
    // Only the last two requests are pinned: the disconnect has to come before the shutdown. What
    // comes earlier is left open, except that there is exactly one CONNECT.
    EXPECT_EQ(std::vector<std::string>(requests.end() - 2, requests.end()), (std::vector<std::string>{"DISCONNECT", "SHUTDOWN"}));
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "CONNECT"), 1);

    // Without an id: the default adapter, whose id the result names.
    KovaResult machine = Kova(L"--json connect --for 0.2 --mode clone");
    EXPECT_EQ(machine.exitCode, 0u) << machine.err;
    std::vector<json> lines = JsonLines(machine.out);
    EXPECT_EQ(Events(lines), (std::vector<std::string>{"initialized", "connected", "disconnected:KOVA-7F3A-000001"}));
    json connect = ResultOf(lines, "connect");
    EXPECT_EQ(connect["ok"], true);
    EXPECT_EQ(connect["adapter"], "KOVA-7F3A-000001");
    // The word clone on the command line becomes the number 2 in the result.
    EXPECT_EQ(connect["mode"], 2);
    // The disconnect has a result line of its own, and the command's result repeats its reason.
    EXPECT_EQ(ResultOf(lines, "connect", "DisconnectAdapter")["reason"], "RC_USER_DISCONNECTED");
    EXPECT_EQ(connect["reason"], "RC_USER_DISCONNECTED");
}

TEST_F(KovaCliTest, AFailingConnectGivesExitThreeNamingTheReason) {
    UseScenario(std::string(kThreeAdapters) + "connect=failed\n");
    KovaResult human = Kova(L"connect --for 1");
    EXPECT_EQ(human.exitCode, 3u);
    EXPECT_TRUE(Contains(human.out, "WM_KOVA_CONNECTION_FAILED: RC_")) << human.out;
    KovaResult machine = Kova(L"--json connect --for 1");
    EXPECT_EQ(machine.exitCode, 3u);
    std::vector<json> lines = JsonLines(machine.out);
    json connect = ResultOf(lines, "connect");
    EXPECT_EQ(connect["ok"], false);
    std::string reason = connect.value("reason", "");
    // rfind from position 0 can match only at the very start, so a result of 0 means that the
    // reason begins with "RC_". An absent reason became an empty string above and fails here.
    EXPECT_EQ(reason.rfind("RC_", 0), 0u) << connect;
    EXPECT_NE(reason, "RC_SUCCESS");
    // The reason comes from the --json run and is looked for in the error text of the plain run.
    // Both ran under the same scenario, so they must name the same one.
    EXPECT_TRUE(Contains(human.err, reason)) << human.err;
    // Refused at once by the component: its code, named.
    KovaResult refused = Kova(L"connect KOVA-7F3A-000003");
    // This id is the audio-only speaker of the scan test, which is why the code named below is
    // about the adapter's type.
    EXPECT_EQ(refused.exitCode, 3u);
    EXPECT_TRUE(Contains(refused.err, "E_ADAPTER_TYPE (0x80049013)")) << refused.err;
    std::vector<std::string> requests = Requests();
    // Even a refused connect closes the session that was opened for it.
    EXPECT_EQ(requests.back(), "SHUTDOWN");
}

TEST_F(KovaCliTest, ADropWhileConnectedEndsTheStayWithExitThree) {
    // The drop comes after 200 ms and the stay is set to 20 s, so a run that ends with the drop's
    // reason did not simply use up its time.
    UseScenario(std::string(kThreeAdapters) + "connect_drop_ms=200\n");
    KovaResult run = Kova(L"--json connect --for 20");
    EXPECT_EQ(run.exitCode, 3u) << run.err;
    std::vector<json> lines = JsonLines(run.out);
    // The events are the same as after a wanted disconnect. What tells the two apart is the
    // reason, RC_CONNECTION_DROPPED in place of RC_USER_DISCONNECTED, and the exit code.
    EXPECT_EQ(Events(lines), (std::vector<std::string>{"initialized", "connected", "disconnected:KOVA-7F3A-000001"}));
    json dropped = ResultOf(lines, "connect");
    EXPECT_EQ(dropped["ok"], false);
    EXPECT_EQ(dropped["reason"], "RC_CONNECTION_DROPPED");
    // The adapter dropped; the application did not end.
    EXPECT_FALSE(dropped.contains("application_ended")) << dropped;
    EXPECT_EQ(ResultOf(lines, "connect", "Shutdown")["ok"], true);
    // Nothing left to disconnect: the session just ends.
    std::vector<std::string> requests = Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "DISCONNECT"), 0);
    EXPECT_EQ(requests.back(), "SHUTDOWN");
}

TEST_F(KovaCliTest, AnObjectThatCannotBeMadeGivesExitThree) {
    // RunKova is used because the command line brings its own --dll, with a path that does not
    // exist.
    KovaResult run = RunKova(L"--dll \"Z:\\no\\such\\QuimbelKovaExtensions.dll\" status");
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_TRUE(Contains(run.err, "could not be loaded")) << run.err;
    EXPECT_TRUE(Requests().empty());
}

TEST_F(KovaCliTest, AnInterruptShutsTheObjectDown) {
    // The handler is the one Ctrl+C and Ctrl+Break reach. Wine 8 without a display gives kova no
    // console, so GenerateConsoleCtrlEvent fails there; the test-only trigger then calls the same
    // handler (cli/interrupt.cpp).
    std::wstring triggerName = L"KovaCliTestBreak-" + std::to_wstring(::GetCurrentProcessId());
    // A manual-reset event that starts unsignalled. It has a name so that kova can open it from
    // another process, and the process id in the name keeps test programs that run side by side
    // apart.
    HANDLE trigger = ::CreateEventW(nullptr, TRUE, FALSE, triggerName.c_str());
    ASSERT_NE(trigger, nullptr);
    ::SetEnvironmentVariableW(L"KOVA_CLI_TEST_BREAK_EVENT", triggerName.c_str());
    // The environment variable is set only around this start, so that no later run picks it up.
    // The new process group lets the break be aimed at kova without reaching the test itself.
    KovaRun run(DllArgument() + L" --json connect", "", CREATE_NEW_PROCESS_GROUP);
    ::SetEnvironmentVariableW(L"KOVA_CLI_TEST_BREAK_EVENT", nullptr);
    // The interrupt must not come before the connection stands. Otherwise there would be nothing
    // to disconnect, and the check of the last two requests would fail.
    ASSERT_TRUE(run.WaitForOutput("\"event\":\"connected\"")) << run.Out() << run.Err();
    // GenerateConsoleCtrlEvent takes a process group, whose id is the process id of the process
    // that it was created with. The event is set only when that call fails, so the handler is
    // reached one way or the other.
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, run.ProcessId())) ::SetEvent(trigger);
    EXPECT_EQ(run.Wait(20000), 5u) << run.Err();
    ::CloseHandle(trigger);

    std::vector<json> lines = JsonLines(run.Out());
    ASSERT_FALSE(lines.empty()) << run.Out();
    // An interrupted command still writes its result as the last line, marked as interrupted and
    // not ok.
    json unfinished = lines.back();
    EXPECT_EQ(unfinished["interrupted"], true) << run.Out();
    EXPECT_EQ(unfinished["command"], "connect");
    EXPECT_EQ(unfinished["ok"], false);
    EXPECT_EQ(ResultOf(lines, "connect", "Shutdown")["ok"], true);
    // Shutdown ends the connection first.
    std::vector<std::string> requests = Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(requests.end() - 2, requests.end()), (std::vector<std::string>{"DISCONNECT", "SHUTDOWN"}));
}

TEST_F(KovaCliTest, OwnTimeOutGivesExitFourAndStillShutsDown) {
    // The application answers START after 1.5 s and kova gives up after 0.3 s, so kova's own limit
    // runs out well before the answer.
    UseScenario(std::string(kThreeAdapters) + "response_delay_ms.START=1500\n");
    KovaResult run = Kova(L"--json --timeout 0.3 status");
    EXPECT_EQ(run.exitCode, 4u) << run.err;
    std::vector<json> lines = JsonLines(run.out);
    EXPECT_EQ(ResultOf(lines, "status")["timeout"], true);
    EXPECT_EQ(ResultOf(lines, "status", "Shutdown")["ok"], true);
    // Giving up on the wait does not skip the cleanup: the SHUTDOWN still follows the START.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"START", "SHUTDOWN"}));
}

TEST_F(KovaCliTest, ShellRunsManyStepsInOneSession) {
    // The steps reach kova through its standard input. The status after quit must not run, and the
    // list stands between the two connects so that it sees the first connection.
    std::string script =
        "status\n"
        "# a comment, then a blank line\n"
        "\n"
        "scan\n"
        "connect KOVA-7F3A-000001\n"
        "list --connected\n"
        "connect KOVA-7F3A-000002\n"
        "no-such-step\n"
        "disconnect\n"
        "quit\n"
        "status\n";
    KovaResult run = Kova(L"--json shell", script);
    // The refused second connect decides the exit code; the steps after it still ran.
    EXPECT_EQ(run.exitCode, 3u) << run.err;
    // A step that the shell does not know is reported on the error stream even with --json, and
    // does not end the session.
    EXPECT_TRUE(Contains(run.err, "no-such-step")) << run.err;
    std::vector<json> lines = JsonLines(run.out);
    // The second connect adds no event, since it is refused before a connection is tried. The one
    // disconnected event belongs to the first adapter.
    EXPECT_EQ(Events(lines), (std::vector<std::string>{"initialized", "adapter_discovered:KOVA-7F3A-000001",
                                                       "adapter_discovered:KOVA-7F3A-000002",
                                                       "adapter_discovered:KOVA-7F3A-000003", "scan_complete", "connected",
                                                       "disconnected:KOVA-7F3A-000001"}));
    EXPECT_EQ(ResultOf(lines, "list")["adapters"], json({"KOVA-7F3A-000001"}));
    // Several lines carry the command "connect", so the refused one is found by its failed step.
    // Lines without that field give an empty string and are passed over.
    auto refused = std::find_if(lines.begin(), lines.end(),
                                [](const json& line) { return line.value("failed_step", "") == "StartConnectionToAdapter"; });
    ASSERT_NE(refused, lines.end()) << run.out;
    EXPECT_EQ((*refused)["command"], "connect");
    EXPECT_EQ((*refused)["code"]["name"], "E_CONNECTED");
    // The shell's own result: the first failure, and how many steps ran.
    json shell = lines.back();
    EXPECT_EQ(shell["command"], "shell");
    EXPECT_EQ(shell["ok"], false);
    EXPECT_EQ(shell["code"]["name"], "E_CONNECTED");
    // The two failures are the refused connect and the unknown step. The code above is that of the
    // connect because it came first.
    EXPECT_EQ(shell["failures"], 2);
    EXPECT_EQ(ResultOf(lines, "disconnect")["ok"], true);
    // One session: one START, and nothing after quit.
    std::vector<std::string> requests = Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "START"), 1);
    EXPECT_EQ(requests.back(), "SHUTDOWN");

    KovaResult human = Kova(L"shell", "status\nlist --type audio\n");  // the end of input ends it too
    EXPECT_EQ(human.exitCode, 0u) << human.err;
    EXPECT_TRUE(Contains(human.out, "AgentLoaded: Yes\n")) << human.out;
    // The line breaks on both sides require the id to stand alone on its line, after the output of
    // the status step.
    EXPECT_TRUE(Contains(human.out, "\nKOVA-7F3A-000003\n")) << human.out;
}

TEST_F(KovaCliTest, WatchPrintsMessagesUntilItsTimeIsUp) {
    UseScenario(std::string(kThreeAdapters));
    // The end of --for is the normal end of a watch and gives exit code 0, unlike --timeout, which
    // gives 4.
    KovaResult run = Kova(L"--json watch --for 0.3");
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    std::vector<json> lines = JsonLines(run.out);
    EXPECT_EQ(Events(lines), (std::vector<std::string>{"initialized"}));
    EXPECT_EQ(ResultOf(lines, "watch", "Shutdown")["ok"], true);
}

TEST_F(KovaCliTest, ScreenModeNeedsNoApplication) {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallEntry);
    KovaResult unchanged = Kova(L"--json screen-mode default");
    EXPECT_EQ(unchanged.exitCode, 0u) << unchanged.err;
    EXPECT_EQ(ResultOf(JsonLines(unchanged.out), "screen-mode")["code"]["name"], "S_SUCCESS");
    // The number 5 passes kova's reading of the arguments and is refused by the component, so the
    // exit code is 3 with the component's code and not 1 with the usage.
    KovaResult invalid = Kova(L"screen-mode 5");
    EXPECT_EQ(invalid.exitCode, 3u);
    EXPECT_TRUE(Contains(invalid.err, "E_INVALID_PARAMETER (0x80049006)")) << invalid.err;
    EXPECT_TRUE(Requests().empty());
}

// By ProgID: registered by the test (DllRegisterServer of the built DLL) and unregistered again.
TEST_F(KovaCliTest, ByProgIdOnceRegistered) {
    // RunKova without --dll leaves kova only the ProgID. These two runs have to come before the
    // registration below, which would make them succeed.
    KovaResult unregistered = RunKova(L"version");
    EXPECT_EQ(unregistered.exitCode, 3u);
    EXPECT_TRUE(Contains(unregistered.err, "not registered")) << unregistered.err;
    json named = JsonLines(RunKova(L"--json version").out).back();
    EXPECT_EQ(named["code"]["name"], "CO_E_CLASSSTRING") << named;

    HMODULE dll = ::LoadLibraryW(KovaDllPath().c_str());
    ASSERT_NE(dll, nullptr);
    using Entry = HRESULT(STDAPICALLTYPE*)();
    // GetProcAddress returns a pointer of another function type. The step through void* keeps
    // GCC's cast-function-type warning quiet.
    auto registerServer = reinterpret_cast<Entry>(reinterpret_cast<void*>(::GetProcAddress(dll, "DllRegisterServer")));
    auto unregisterServer = reinterpret_cast<Entry>(reinterpret_cast<void*>(::GetProcAddress(dll, "DllUnregisterServer")));
    // A missing entry point must stop the test before the null pointer is called.
    ASSERT_TRUE(registerServer && unregisterServer);
    ASSERT_EQ(registerServer(), S_OK);
    // Both runs need the registration, so they lie between the two calls. Their results are judged
    // only after it has been taken back, so a failed check does not leave the class registered.
    KovaResult version = RunKova(L"--json version");
    KovaResult status = RunKova(L"status");
    EXPECT_EQ(unregisterServer(), S_OK);
    ::FreeLibrary(dll);

    EXPECT_EQ(version.exitCode, 0u) << version.err;
    std::vector<json> lines = JsonLines(version.out);
    ASSERT_EQ(lines.size(), 1u);
    std::string path = lines[0]["component_path"];
    std::wstring expected = KovaDllPath();
    // Windows paths do not depend on letter case, so the comparison ignores it. The path is
    // widened character by character, which gives the right text for ASCII.
    EXPECT_EQ(::lstrcmpiW(std::wstring(path.begin(), path.end()).c_str(), expected.c_str()), 0)
        << path << " against " << std::string(expected.begin(), expected.end());
    EXPECT_EQ(status.exitCode, 0u) << status.err;
    EXPECT_TRUE(Contains(status.out, "AgentLoaded: Yes")) << status.out;
}

}  // namespace
