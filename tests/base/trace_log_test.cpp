// The trace log as the component writes it: the form of a line, the levels, where the settings
// come from, standard error, and a log that cannot be written.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "base/trace_file.h"
#include "base/trace_log.h"
#include "base/unique_resource.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/trace_capture.h"

namespace {

std::string Decimal(unsigned long value) { return std::to_string(value); }

TEST(TraceLogTest, ALineSaysWhenWhichProcessThreadAndSessionAndOneSentence) {
    TraceCapture capture;
    KOVA_TRACE_ERROR(7, L"CreateFileW failed with error %lu for %ls", 5ul, L"\\\\.\\pipe\\KovaAppCommandPipe");
    KOVA_TRACE_ERROR(kNoTraceSession, L"a text with\r\na line break");

    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(2u, lines.size()) << capture.Text();
    const std::string who = "pid " + Decimal(::GetCurrentProcessId()) + " tid " + Decimal(::GetCurrentThreadId());
    const std::string time = "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z ";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(time + who + " session 7 ERROR CreateFileW failed with error 5 "
                                                                   "for \\\\\\\\\\.\\\\pipe\\\\KovaAppCommandPipe")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(time + who + " session - ERROR a text with\\\\r\\\\na line break")))
        << lines[1];
}

TEST(TraceLogTest, AnOverlongSentenceIsCutAndSaysSo) {
    TraceCapture capture;
    const std::wstring list(20000, L'x');
    KOVA_TRACE_ERROR(1, L"GETADAPTERLIST answered %ls", list.c_str());
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_LT(lines[0].size(), 8300u);
    EXPECT_GT(lines[0].size(), 8000u);
    EXPECT_EQ(" [cut]", lines[0].substr(lines[0].size() - 6));
}

TEST(TraceLogTest, DebugLinesOnlyAtTheDebugLevel) {
    {
        TraceCapture capture(L"error");
        EXPECT_FALSE(TraceEnabled(TraceLevel::Debug));
        KOVA_TRACE_DEBUG(1, L"a request text");
        KOVA_TRACE_ERROR(1, L"an error");
        std::vector<std::string> lines = capture.Lines();
        ASSERT_EQ(1u, lines.size()) << capture.Text();
        EXPECT_NE(std::string::npos, lines[0].find(" ERROR an error"));
    }
    {
        TraceCapture capture(L"DEBUG");
        EXPECT_TRUE(TraceEnabled(TraceLevel::Debug));
        KOVA_TRACE_DEBUG(1, L"a request text");
        KOVA_TRACE_ERROR(1, L"an error");
        std::vector<std::string> lines = capture.Lines();
        ASSERT_EQ(2u, lines.size()) << capture.Text();
        EXPECT_NE(std::string::npos, lines[0].find(" DEBUG a request text"));
        EXPECT_NE(std::string::npos, lines[1].find(" ERROR an error"));
    }
    EXPECT_FALSE(TraceEnabled(TraceLevel::Debug)) << "no log, no debug level";
}

TEST(TraceLogTest, TheUserKeyHoldsTheSettingsWhenTheEnvironmentHasNone) {
    RegistrySandbox sandbox;
    sandbox.RedirectCurrentUser();
    const std::wstring registryPath = UniqueTempPath(L"kova_trace_registry", L".log");
    SetRegistryString(sandbox.UserRoot(), L"Software\\Quimbel\\KovaExtensions", L"LogFile", registryPath);
    SetRegistryString(sandbox.UserRoot(), L"Software\\Quimbel\\KovaExtensions", L"LogLevel", L"debug");
    RefreshTraceSettings();
    KOVA_TRACE_DEBUG(kNoTraceSession, L"through the registry");
    EXPECT_NE(std::string::npos, ReadWholeFile(registryPath).find(" DEBUG through the registry"));

    {
        // The environment wins, value by value.
        TraceCapture capture(L"error");
        KOVA_TRACE_DEBUG(kNoTraceSession, L"not at the error level");
        KOVA_TRACE_ERROR(kNoTraceSession, L"through the environment");
        EXPECT_EQ(1u, capture.Lines().size()) << capture.Text();
        EXPECT_TRUE(capture.Contains(" ERROR through the environment"));
    }
    EXPECT_EQ(std::string::npos, ReadWholeFile(registryPath).find("through the environment"));

    ::RegDeleteTreeW(sandbox.UserRoot(), L"Software\\Quimbel");
    RefreshTraceSettings();
    ::DeleteFileW(registryPath.c_str());
}

TEST(TraceLogTest, StderrSendsTheLinesToTheProcessesStandardError) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE readRaw = nullptr, writeRaw = nullptr;
    ASSERT_TRUE(::CreatePipe(&readRaw, &writeRaw, &inheritable, 0));
    UniqueHandle read(readRaw), write(writeRaw);
    ::SetHandleInformation(read.Get(), HANDLE_FLAG_INHERIT, 0);

    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", L"stderr");
    std::wstring commandLine = L"\"" + WinePathFromUnix(KOVA_TRACE_WRITER) + L"\" line 2";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = write.Get();
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    BOOL created =
        StartProcess(commandLine, TRUE, 0, startup, process);
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", nullptr);
    ASSERT_TRUE(created);
    UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
    write.Reset();

    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read.Get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(processHandle.Get(), 30000));
    const std::string who = "pid " + Decimal(process.dwProcessId) + " tid " + Decimal(process.dwThreadId);
    EXPECT_NE(std::string::npos, output.find(who + " session - ERROR writer line 0\r\n")) << output;
    EXPECT_NE(std::string::npos, output.find(who + " session - ERROR writer line 1\r\n")) << output;
}

TEST(TraceLogTest, ALogThatCannotBeWrittenChangesNothingForTheCaller) {
    const std::wstring folder = UniqueTempPath(L"kova_trace_missing", L"");
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", (folder + L"\\no\\such\\folder\\kova.log").c_str());
    RefreshTraceSettings();
    ::SetLastError(ERROR_PIPE_BUSY);
    KOVA_TRACE_ERROR(kNoTraceSession, L"nowhere to go");
    EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), ::GetLastError()) << "the caller's last error is kept";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(folder.c_str()));
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", nullptr);
    RefreshTraceSettings();
}

TEST(TraceLogTest, LinesDroppedWhileTheFileWasBusyAreOwnedUpToInTheNextLine) {
    TraceCapture capture;
    {
        HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::wstring name = TraceFileMutexName(capture.Path());
        std::thread holder([&] {
            // The writer made the mutex first, so it is taken by a wait, not by creation.
            UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
            ::WaitForSingleObject(mutex.Get(), INFINITE);
            ::SetEvent(ready);
            ::WaitForSingleObject(release, INFINITE);
            ::ReleaseMutex(mutex.Get());
        });
        ::WaitForSingleObject(ready, INFINITE);
        KOVA_TRACE_ERROR(kNoTraceSession, L"while another writer holds the file");
        ::SetEvent(release);
        holder.join();
        ::CloseHandle(ready);
        ::CloseHandle(release);
    }
    KOVA_TRACE_ERROR(kNoTraceSession, L"after it let go");
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(2u, lines.size()) << capture.Text();
    EXPECT_NE(std::string::npos,
              lines[0].find(" ERROR 1 earlier line(s) were dropped: the log was busy or could not be written"));
    EXPECT_NE(std::string::npos, lines[1].find(" ERROR after it let go"));
}

}  // namespace
