// The shared log file: appends, rolling at the cap, several writer processes on one file, a
// writer that is held up or cannot open the file, and files that are not the log's own (planted
// at its name or at the name it rolls to), which are never written or moved.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/trace_file.h"
#include "base/unique_resource.h"
#include "tests/support/debug_output_capture.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"
#include "tests/support/trace_capture.h"

namespace {

std::vector<std::string> LinesOf(const std::string& text) { return TraceLinesOf(text); }

const std::string kFirstLine = kTraceFileFirstLine;

// Writes `bytes` as the whole of a file.
void Plant(const std::wstring& path, const std::string& bytes) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file.IsValid());
    DWORD written = 0;
    ASSERT_TRUE(bytes.empty() || ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A log path, the files beside it and their rolled copies, removed again at the end.
class LogFiles {
public:
    LogFiles() : path_(UniqueTempPath(L"kova_trace_file", L".log")) {}
    ~LogFiles() {
        for (int i = 0; i < kTraceFileNames; ++i) {
            ::DeleteFileW(Beside(i).c_str());
            ::DeleteFileW((Beside(i) + L".1").c_str());
        }
    }
    const std::wstring& Path() const { return path_; }
    std::wstring Rolled() const { return path_ + L".1"; }
    // The i-th file that may take the lines (0: the path itself).
    std::wstring Beside(int i) const { return TraceFileName(path_, i); }

private:
    std::wstring path_;
};

// Holds the writers' mutex of a path on a thread of its own until released.
class HeldLogMutex {
public:
    explicit HeldLogMutex(const std::wstring& path)
        : held_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), release_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        std::wstring name = TraceFileMutexName(path);
        holder_ = std::thread([this, name] {
            // The writer made the mutex first, so it is taken by a wait, not by creation.
            UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
            ::WaitForSingleObject(mutex.Get(), INFINITE);
            ::SetEvent(held_.Get());
            ::WaitForSingleObject(release_.Get(), INFINITE);
            ::ReleaseMutex(mutex.Get());
        });
        ::WaitForSingleObject(held_.Get(), INFINITE);
    }
    ~HeldLogMutex() { Release(); }
    void Release() {
        ::SetEvent(release_.Get());
        if (holder_.joinable()) holder_.join();
    }

private:
    UniqueHandle held_;
    UniqueHandle release_;
    std::thread holder_;
};

std::string NumberedLine(int i) { return "line " + std::to_string(1000 + i) + " .........................\r\n"; }

TEST(TraceFileTest, RollsToOneOlderFileWhenALineWouldPassTheCap) {
    LogFiles files;
    const size_t lineBytes = NumberedLine(0).size();
    TraceFile file(files.Path(), kFirstLine.size() + 10 * lineBytes);
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(file.Append(NumberedLine(i)));

    // 25 lines at ten a file: the current file holds 20 to 24, the rolled one 10 to 19, and the
    // first ten went with the first roll's file. Each file begins with the log's own line.
    std::string current = ReadWholeFile(files.Path());
    std::string rolled = ReadWholeFile(files.Rolled());
    std::string expectedCurrent = kFirstLine, expectedRolled = kFirstLine;
    for (int i = 20; i < 25; ++i) expectedCurrent += NumberedLine(i);
    for (int i = 10; i < 20; ++i) expectedRolled += NumberedLine(i);
    EXPECT_EQ(expectedCurrent, current);
    EXPECT_EQ(expectedRolled, rolled);
}

TEST(TraceFileTest, ALineLongerThanTheCapStillGoesIntoAFileOfItsOwn) {
    LogFiles files;
    TraceFile file(files.Path(), 16);
    ASSERT_TRUE(file.Append("first line, longer than the cap\r\n"));
    ASSERT_TRUE(file.Append("second line, longer than the cap\r\n"));
    EXPECT_EQ(kFirstLine + "second line, longer than the cap\r\n", ReadWholeFile(files.Path()));
    EXPECT_EQ(kFirstLine + "first line, longer than the cap\r\n", ReadWholeFile(files.Rolled()));
}

TEST(TraceFileTest, WritersInSeveralProcessesShareOneFileAndItsRolling) {
    LogFiles files;
    const int kWriters = 3;
    const int kLinesEach = 400;
    // 48 bytes a line: 57600 bytes in all, so the file rolls exactly once.
    const unsigned long long cap = 50000;
    std::vector<PROCESS_INFORMATION> writers;
    for (int w = 0; w < kWriters; ++w) {
        std::wstring commandLine = L"\"" + WinePathFromUnix(KOVA_TRACE_WRITER) + L"\" file \"" + files.Path() + L"\" " +
                                   std::to_wstring(cap) + L" " + std::to_wstring(kLinesEach) + L" writer" +
                                   std::to_wstring(w);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(StartProcess(commandLine, FALSE, 0, startup, process));
        writers.push_back(process);
    }
    for (PROCESS_INFORMATION& process : writers) {
        EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.hProcess, 60000));
        DWORD exitCode = 1;
        ::GetExitCodeProcess(process.hProcess, &exitCode);
        EXPECT_EQ(0u, exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }

    // Every line whole, each writer's lines in its own order, none lost or doubled.
    std::vector<std::string> lines = LinesOf(ReadWholeFile(files.Rolled()));
    EXPECT_FALSE(lines.empty()) << "the file rolled";
    for (const std::string& line : LinesOf(ReadWholeFile(files.Path()))) lines.push_back(line);
    std::map<std::string, int> next;
    for (const std::string& line : lines) {
        char tag[32] = {};
        int number = -1;
        char rest[64] = {};
        ASSERT_EQ(3, std::sscanf(line.c_str(), "%31s %d %63s", tag, &number, rest)) << line;
        EXPECT_EQ(std::string(32, '.'), rest) << line;
        EXPECT_EQ(next[tag], number) << line;
        next[tag] = number + 1;
    }
    ASSERT_EQ(static_cast<size_t>(kWriters), next.size());
    for (const auto& writer : next) EXPECT_EQ(kLinesEach, writer.second) << writer.first;
}

TEST(TraceFileTest, AWriterHeldUpDropsItsLineRatherThanWait) {
    LogFiles files;
    TraceFile file(files.Path());
    {
        HeldLogMutex held(files.Path());
        ULONGLONG start = ::GetTickCount64();
        EXPECT_FALSE(file.Append("dropped\r\n"));
        EXPECT_GE(::GetTickCount64() - start + 16, static_cast<ULONGLONG>(kTraceFileWaitMs)) << "it waited its turn";
    }
    EXPECT_TRUE(file.Append("written\r\n"));
    EXPECT_EQ(kFirstLine + "written\r\n", ReadWholeFile(files.Path()));
}

TEST(TraceFileTest, AFolderAtTheNameSendsTheLinesBesideItAndAMissingFolderDropsThem) {
    LogFiles files;
    ASSERT_TRUE(::CreateDirectoryW(files.Path().c_str(), nullptr));
    TraceFile aFolder(files.Path());
    EXPECT_TRUE(aFolder.Append("line\r\n"));
    EXPECT_EQ(kFirstLine + "line\r\n", ReadWholeFile(files.Beside(1)));
    TraceFile inAMissingFolder(files.Path() + L"\\missing\\kova.log");
    EXPECT_FALSE(inAMissingFolder.Append("line\r\n"));
    ::RemoveDirectoryW(files.Path().c_str());
}

TEST(TraceFileTest, AFileThatTheLogDidNotMakeIsNeitherWrittenNorMovedAndTheLinesGoBesideIt) {
    const size_t cap = 256;
    struct Case {
        const char* name;
        std::string planted;
    } cases[] = {
        {"a file of settings", "[settings]\r\nkey=value\r\n"},
        {"an empty file", ""},
        {"a file past the cap", std::string(cap * 4, 'x')},
        {"a file that begins with most of the log's own line", kFirstLine.substr(0, kFirstLine.size() - 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogFiles files;
        Plant(files.Path(), c.planted);
        DebugOutputCapture debugger;
        TraceFile file(files.Path(), cap);
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(file.Append(NumberedLine(i)));

        EXPECT_EQ(c.planted, ReadWholeFile(files.Path())) << "never appended to";
        EXPECT_FALSE(Exists(files.Rolled())) << "never moved";
        // The lines are in the files beside it, which roll as the log's own.
        std::vector<std::string> lines = LinesOf(ReadWholeFile(files.Beside(1) + L".1"));
        for (const std::string& line : LinesOf(ReadWholeFile(files.Beside(1)))) lines.push_back(line);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(NumberedLine(11), lines.back() + "\r\n");
        EXPECT_TRUE(debugger.Contains(L"is not the log's own file: its lines go to " + files.Beside(1))) << debugger.Text();
    }
}

TEST(TraceFileTest, TheRollNeverReplacesAFileThatIsNotTheLogs) {
    LogFiles files;
    const std::string planted = "someone else's file\r\n";
    Plant(files.Rolled(), planted);
    const size_t lineBytes = NumberedLine(0).size();
    TraceFile file(files.Path(), kFirstLine.size() + 3 * lineBytes);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(file.Append(NumberedLine(i)));

    EXPECT_EQ(planted, ReadWholeFile(files.Rolled())) << "the roll went onto a file that is not the log's";
    // The full file stays where it is, and the line that did not fit starts the next name.
    EXPECT_EQ(kFirstLine + NumberedLine(0) + NumberedLine(1) + NumberedLine(2), ReadWholeFile(files.Path()));
    EXPECT_EQ(kFirstLine + NumberedLine(3), ReadWholeFile(files.Beside(1)));
}

TEST(TraceFileTest, WhenNoNameIsTheLogsOwnTheLineIsDropped) {
    LogFiles files;
    for (int i = 0; i < kTraceFileNames; ++i) Plant(files.Beside(i), "planted\r\n");
    TraceFile file(files.Path());
    EXPECT_FALSE(file.Append("line\r\n"));
    for (int i = 0; i < kTraceFileNames; ++i) EXPECT_EQ("planted\r\n", ReadWholeFile(files.Beside(i))) << i;
}

}  // namespace
