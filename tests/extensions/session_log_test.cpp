// The log of whole sessions against the stand-in application: a start that fails says why, and
// a debug log of a good session holds its steps but never the authentication input.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/unique_bstr.h"
#include "base/unique_resource.h"
#include "base/utf8.h"
#include "tests/extensions/stand_in_run.h"
#include "tests/support/paths.h"
#include "tests/support/trace_capture.h"

namespace {

// Gives the path of the running test executable in UTF-8, because the log text is compared as
// narrow strings. In the pipe test this process is itself the server, so this is the path that the
// log must name.
std::string OwnProgramPath() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return Utf8FromWide(path);
}

TEST(SessionLogTest, APipeServedByAnotherProgramIsNamedInTheLog) {
    TraceCapture log;
    StandInRun session("");
    const std::wstring path = L"\\\\.\\pipe\\" + session.PipeName();
    UniqueHandle pipe(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe.IsValid());
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    ::ConnectNamedPipe(pipe.Get(), &overlapped);

    EXPECT_FALSE(session.Start());
    const std::string expected = Utf8FromWide(WinePathFromUnix(KOVA_APP_DIR) + L"\\KovaApp.exe");
    // The line gives the process and program found and those expected, and the reason that the
    // client got.
    EXPECT_TRUE(log.Contains(" ERROR the initialisation failed: ")) << log.Text();
    EXPECT_TRUE(log.Contains("is served by process " + std::to_string(::GetCurrentProcessId()) + " (\"" +
                             OwnProgramPath() + "\"), not by the application started (process "))
        << log.Text();
    EXPECT_TRUE(log.Contains(", \"" + expected + "\") -> RC_INTERNAL_ERROR\r\n")) << log.Text();
    EXPECT_TRUE(WaitForChildApplicationsToEnd(10000));
    ::CancelIo(pipe.Get());
}

TEST(SessionLogTest, ADebugLogShowsTheSessionsStepsAndNeverTheAuthenticationInput) {
    TraceCapture log(L"debug");
    StandInRun session("");
    ASSERT_TRUE(session.Start());
    UniqueBstr key(L"AgentLoaded");
    UniqueBstr value;
    EXPECT_EQ(S_SUCCESS, session.Object().GetHostStatus(key.Get(), value.Receive()));
    UniqueBstr secret(L"PIN-40217");
    EXPECT_EQ(E_NOT_IMPL, session.Object().SupplyAuthenticationInput(secret.Get()));
    EXPECT_EQ(S_SUCCESS, session.Object().Shutdown());

    EXPECT_TRUE(log.Contains(" DEBUG Starting the Kova application: \"" +
                             Utf8FromWide(WinePathFromUnix(KOVA_APP_DIR)) + "\\KovaApp.exe\" /Automation"))
        << log.Text();
    EXPECT_TRUE(log.Contains(") returned S_SUCCESS\r\n")) << log.Text();
    // The request and response texts, and the calls within the session carry its number.
    EXPECT_TRUE(log.Contains(" DEBUG sending \"START:SessionId=" + std::to_string(::GetCurrentProcessId()))) << log.Text();
    EXPECT_TRUE(log.Contains(" DEBUG sending \"SHUTDOWN:SessionId=")) << log.Text();
    EXPECT_TRUE(log.Contains(" DEBUG received \"RESPONSE:KovaResponseMajor=SUCCESS")) << log.Text();
    std::smatch number;
    const std::string text = log.Text();
    ASSERT_TRUE(std::regex_search(text, number, std::regex(" session (\\d+) DEBUG sending \"START:"))) << text;
    EXPECT_TRUE(log.Contains(" session " + number[1].str() +
                             " DEBUG GetHostStatus(\"AgentLoaded\") returned S_SUCCESS: \"Yes\""))
        << text;
    EXPECT_TRUE(log.Contains(" ERROR SupplyAuthenticationInput((input withheld)) failed: ")) << log.Text();
    EXPECT_TRUE(log.Contains(" DEBUG Shutdown() returned S_SUCCESS")) << log.Text();
    EXPECT_FALSE(log.Contains("40217")) << log.Text();
}

TEST(SessionLogTest, TheApplicationsTextsAreQuotedWithWhatAShellOrATerminalActsOnEscaped) {
    TraceCapture log(L"debug");
    // An adapter name that would run a command from a batch file, retitle a terminal and clear it.
    StandInRun session("adapter=KOVA-7F3A-000001|&mkdir C:\\pwned& %PATH% \x1b]0;owned\x07\x1b[2J|1.0|Available|"
                       "AT_AUDIO_VIDEO|-40\n");
    ASSERT_TRUE(session.Start());
    UniqueBstr id(L"KOVA-7F3A-000001"), item(L"Name");
    UniqueBstr value;
    EXPECT_EQ(S_SUCCESS, session.Object().GetAdapterInformation(id.Get(), item.Get(), value.Receive()));
    EXPECT_EQ(L"&mkdir C:\\pwned& %PATH% \x1b]0;owned\x07\x1b[2J", value.Text()) << "the client gets the text as it came";
    EXPECT_EQ(S_SUCCESS, session.Object().Shutdown());

    const std::string escaped = "\\x26mkdir C:\\\\pwned\\x26 \\x25PATH\\x25 \\x1b]0;owned\\x07\\x1b[2J";
    EXPECT_TRUE(log.Contains(" DEBUG received \"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,Value=" +
                             escaped + "\""))
        << log.Text();
    EXPECT_TRUE(log.Contains("returned S_SUCCESS: \"" + escaped + "\"\r\n")) << log.Text();
    for (const char* raw : {"&", "%PATH%", "\x1b", "\x07", "C:\\pwned"}) EXPECT_FALSE(log.Contains(raw)) << raw << log.Text();
}

}  // namespace
