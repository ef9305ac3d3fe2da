// kova and what comes from outside: the application's texts with escape sequences in them, a DLL
// planted beside kova.exe, and the trace log's file named on the command line.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "base/trace_file.h"
#include "tests/cli/kova_cli_fixture.h"
#include "tests/server/child_process.h"
#include "tests/support/paths.h"
#include "tests/support/trace_capture.h"

using nlohmann::json;

namespace {

// An adapter whose name would retitle the terminal (OSC 0), ring it, clear the screen, start a
// C1 control sequence (CSI as one character, U+009B), rub out (DEL) and turn the text around
// (U+202E); the scenario holds them as raw UTF-8.
const char kHostileName[] = "\x1b]0;owned\x07\x1b[2J \xc2\x9b" "31m \x7f \xe2\x80\xae" "gpj.exe";
const char kVisibleName[] = "\\x1b]0;owned\\x07\\x1b[2J \\x9b31m \\x7f \\u202egpj.exe";

bool HasRawControl(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if ((ch < 0x20 && ch != '\n' && ch != '\r') || ch == 0x7f) return true;
        if (ch == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            return true;
        }
        if (text.compare(i, 3, "\xe2\x80\xae") == 0) return true;
    }
    return false;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST_F(KovaCliTest, TheApplicationsEscapeSequencesArePrintedAsVisibleEscapes) {
    UseScenario(std::string("adapter=KOVA-7F3A-000001|") + kHostileName + "|1.0|Available|AT_AUDIO_VIDEO|-40\n"
                "default_adapter=KOVA-7F3A-000001\nshutdown_linger_ms=2000\n");
    KovaResult info = Kova(L"info KOVA-7F3A-000001");
    EXPECT_EQ(info.exitCode, 0u) << info.err;
    EXPECT_FALSE(HasRawControl(info.out)) << info.out;
    EXPECT_EQ(Lines(info.out).at(0), std::string("Name: ") + kVisibleName);

    KovaResult scan = Kova(L"scan");
    EXPECT_EQ(scan.exitCode, 0u) << scan.err;
    EXPECT_FALSE(HasRawControl(scan.out)) << scan.out;
    EXPECT_TRUE(Contains(scan.out, std::string("KOVA-7F3A-000001  ") + kVisibleName + "  AT_AUDIO_VIDEO  -40")) << scan.out;

    // JSON escapes them as JSON does, and a parser gives the text back as the application sent it.
    KovaResult machine = Kova(L"--json info KOVA-7F3A-000001");
    EXPECT_EQ(machine.exitCode, 0u) << machine.err;
    EXPECT_FALSE(HasRawControl(machine.out)) << machine.out;
    EXPECT_TRUE(Contains(machine.out, "\\u001b]0;owned\\u0007\\u001b[2J \\u009b31m \\u007f \\u202egpj.exe")) << machine.out;
    json result = ResultOf(JsonLines(machine.out), "info");
    EXPECT_EQ(result["info"]["Name"], kHostileName);
}

// The SDK unpacked in a folder of the user's (Downloads), with a version.dll put beside
// kova.exe. Wine takes its own version.dll unless told to follow the Windows order for it, which
// it reads from the environment that the test program starts with: this case runs as a test of
// its own (kova_dll_search_test) with KOVA_WINEDLLOVERRIDES=version=n,b.
//
// Wine workaround: Wine's own user32.dll imports version.dll and calls it, so under Wine the
// planted copy is loaded and called in every program that uses user32, whatever kova does (on
// Windows user32 imports no version.dll). What this test can show under Wine is kova's own part:
// the version it reads comes from the system's version.dll, not from the planted stubs. That
// kova.exe imports no version.dll is shipped_binaries_test's.
TEST(KovaDllSearchTest, KovaNeverUsesAVersionDllPlantedBesideIt) {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const bool underWine = ntdll && ::GetProcAddress(ntdll, "wine_get_version");
    if (underWine) {
        wchar_t overrides[512] = {};
        ::GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 512);
        ASSERT_NE(std::wstring::npos, std::wstring(overrides).find(L"version=n,b"))
            << "Wine would hide the planted DLL: run this case through ctest (kova_dll_search_test)";
    }
    const std::wstring folder = TempPath((L"_sdk_" + std::to_wstring(::GetTickCount())).c_str());
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring kova = folder + L"\\kova.exe";
    const std::wstring planted = folder + L"\\version.dll";
    const std::wstring mark = folder + L"\\planted-dll-ran";
    ASSERT_TRUE(::CopyFileW(WinePathFromUnix(KOVA_EXE_PATH).c_str(), kova.c_str(), TRUE));
    ASSERT_TRUE(::CopyFileW(WinePathFromUnix(KOVA_PLANTED_VERSION_DLL).c_str(), planted.c_str(), TRUE));

    ::SetEnvironmentVariableW(L"KOVA_PLANTED_DLL_MARK", mark.c_str());
    ChildResult run = RunChild(L"\"" + kova + L"\" " + DllArgument() + L" version");
    ::SetEnvironmentVariableW(L"KOVA_PLANTED_DLL_MARK", nullptr);

    if (!underWine) {
        EXPECT_FALSE(Exists(mark)) << "the planted version.dll was called";
    }
    EXPECT_EQ(0u, run.exitCode) << run.Describe();
    bool versionShown = false;
    for (const std::wstring& line : run.lines) {
        if (line.find(L"Component: " KOVA_WIDE_VERSION L" ") == 0) versionShown = true;
    }
    EXPECT_TRUE(versionShown) << "the version was read by the planted stubs, not the system's version.dll; "
                              << run.Describe();
    for (const std::wstring& path : {mark, planted, kova}) ::DeleteFileW(path.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

TEST_F(KovaCliTest, TheLogFileNamedOnTheCommandLineIsWhereTheUserStandsAndMustBeALogFile) {
    wchar_t before[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, before);
    const std::wstring folder = TempPath(L"_here");
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
    KovaResult logged = Kova(L"--log kova-here.log --verbose version");
    KovaResult refused = Kova(L"--log kova-here.txt version");
    ::SetCurrentDirectoryW(before);

    EXPECT_EQ(logged.exitCode, 0u) << logged.err;
    const std::wstring log = folder + L"\\kova-here.log";
    EXPECT_EQ(0u, ReadWholeFile(log).find(kTraceFileFirstLine)) << "the log is in the current folder";
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_TRUE(Contains(refused.err, "--log kova-here.txt: the trace log is written only to a file whose name ends in "
                                      ".log.")) << refused.err;
    EXPECT_FALSE(Exists(folder + L"\\kova-here.txt"));
    ::DeleteFileW(log.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
