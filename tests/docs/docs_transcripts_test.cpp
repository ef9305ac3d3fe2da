// Every transcript of the docs (each ```console block of docs/*.md) run as written, against the
// stand-in application, in an SDK laid out as the docs describe it: C:\QuimbelKovaSDK with
// bin\x86\kova.exe and the component registered by regsvr32, and tools\KovaApp.exe registered as
// the application by its own /Install. Each command runs through cmd in the SDK's folder, with
// bin\x86 on the PATH, and what it prints (standard output and error as they come) and its exit
// code must be what the page shows, placeholders aside (tests/docs/transcript.h).
//
// A block's marks say what differs from that setup:
//   app=none | relative | missing | version-2.0   the application's entry is gone, or its
//                                                 InstallLocation is "tools\", or a folder
//                                                 without the program, or its version is 2.0
//   scenario=NAME                                 the stand-in plays tests/docs/scenarios/NAME.scenario
//   component=unregistered                        the component's registration is removed
// and a ```text file=NAME block of the same page is written into the SDK's folder first.
// The x86 tree has no x64 build: bin\x64\QuimbelKovaExtensions.dll is a file with a 64-bit PE
// header alone, which kova refuses as it refuses the real one.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/process_start.h"
#include "base/utf8.h"
#include "tests/docs/markdown_blocks.h"
#include "tests/docs/transcript.h"
#include "tests/support/paths.h"
#include "tests/support/registry_sandbox.h"

namespace {

const wchar_t kSdk[] = L"C:\\QuimbelKovaSDK";
const wchar_t kUninstallEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuimbelKova";

std::string ReadText(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const std::wstring& path, const std::string& text) { std::ofstream(path.c_str(), std::ios::binary) << text; }

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "    " + line + "\n";
    return text;
}

struct JobRun {
    DWORD exitCode = STILL_ACTIVE;
    std::string output;
};

// `commandLine` in `folder`, in a job of its own: it has ended when every process it started
// (kova, and the application that the component started) has, so the next one finds the pipe's
// name free. Standard output and error share one pipe, so that their lines keep their order.
JobRun RunInJob(const std::wstring& commandLine, const std::wstring& folder) {
    JobRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readOut = nullptr, writeOut = nullptr, readIn = nullptr, writeIn = nullptr;
    if (!::CreatePipe(&readOut, &writeOut, &inherit, 0) || !::CreatePipe(&readIn, &writeIn, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe: " << ::GetLastError();
        return run;
    }
    ::SetHandleInformation(readOut, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(writeIn, HANDLE_FLAG_INHERIT, 0);
    ::CloseHandle(writeIn);  // no input: a shell without a script ends at once
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readIn;
    startup.hStdOutput = writeOut;
    startup.hStdError = writeOut;
    PROCESS_INFORMATION created{};
    int restarts = 0;
    if (!StartProcess(nullptr, commandLine, TRUE, CREATE_SUSPENDED, folder.c_str(), startup, created, restarts)) {
        ADD_FAILURE() << "CreateProcessW: " << ::GetLastError();
    } else {
        ::AssignProcessToJobObject(job, created.hProcess);
        ::ResumeThread(created.hThread);
    }
    ::CloseHandle(writeOut);
    ::CloseHandle(readIn);
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(readOut, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    ::CloseHandle(readOut);
    if (created.hProcess) {
        if (::WaitForSingleObject(created.hProcess, 120000) != WAIT_OBJECT_0) ::TerminateJobObject(job, STILL_ACTIVE);
        ::GetExitCodeProcess(created.hProcess, &run.exitCode);
        // The application that kova started ends after its Shutdown.
        for (int i = 0; i < 1500; ++i) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
            if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                             nullptr) ||
                accounting.ActiveProcesses == 0) {
                break;
            }
            ::Sleep(20);
        }
        ::CloseHandle(created.hThread);
        ::CloseHandle(created.hProcess);
    }
    ::CloseHandle(job);
    return run;
}

DWORD RunQuietly(const std::wstring& commandLine) { return RunInJob(commandLine, kSdk).exitCode; }

void Copy(const std::wstring& from, const std::wstring& to) {
    ASSERT_TRUE(::CopyFileW(from.c_str(), to.c_str(), FALSE)) << "CopyFileW to " << Utf8FromWide(to) << ": " << ::GetLastError();
}

// A file with a PE header for the x64 machine and nothing else.
void WriteForeignDll(const std::wstring& path) {
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    bytes[0x44] = static_cast<char>(IMAGE_FILE_MACHINE_AMD64 & 0xFF);
    bytes[0x45] = static_cast<char>(IMAGE_FILE_MACHINE_AMD64 >> 8);
    WriteText(path, bytes);
}

std::wstring Sdk(const wchar_t* relative) { return std::wstring(kSdk) + L"\\" + relative; }

void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
}

std::vector<std::wstring> Pages() {
    std::vector<std::wstring> pages;
    const std::wstring folder = WinePathFromUnix(KOVA_DOCS_DIR);
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*.md").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return pages;
    do {
        pages.push_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return pages;
}

class DocsTranscriptsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RemoveTree(kSdk);
        for (const wchar_t* folder : {L"", L"bin", L"bin\\x86", L"bin\\x64", L"tools"}) ::CreateDirectoryW(Sdk(folder).c_str(), nullptr);
        Copy(WinePathFromUnix(KOVA_EXE_PATH), Sdk(L"bin\\x86\\kova.exe"));
        Copy(KovaDllPath(), Sdk(L"bin\\x86\\QuimbelKovaExtensions.dll"));
        Copy(WinePathFromUnix(KOVA_APP_DIR) + L"\\KovaApp.exe", Sdk(L"tools\\KovaApp.exe"));
        WriteForeignDll(Sdk(L"bin\\x64\\QuimbelKovaExtensions.dll"));
        registered_ = Regsvr32(false) == 0;
    }
    static void TearDownTestSuite() {
        Regsvr32(true);
        RunQuietly(L"\"" + Sdk(L"tools\\KovaApp.exe") + L"\" /Uninstall");
        RemoveTree(kSdk);
    }

    // The application's entry as the block's `app` mark wants it; false for a mark it does not know.
    static bool SetUpApplication(const std::string& app) {
        if (RunQuietly(L"\"" + Sdk(L"tools\\KovaApp.exe") + L"\" /Install") != 0) return false;
        if (app.empty() || app == "installed") return true;
        if (app == "none") return ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallEntry) == ERROR_SUCCESS;
        if (app == "relative") {
            SetRegistryString(HKEY_LOCAL_MACHINE, kUninstallEntry, L"InstallLocation", L"tools\\");
        } else if (app == "missing") {
            SetRegistryString(HKEY_LOCAL_MACHINE, kUninstallEntry, L"InstallLocation", Sdk(L"missing\\"));
        } else if (app == "version-2.0") {
            SetRegistryDword(HKEY_LOCAL_MACHINE, kUninstallEntry, L"VersionMinor", 0);
        } else {
            return false;
        }
        return true;
    }

    // The prefix's regsvr32 of the SDK's x86 component.
    static DWORD Regsvr32(bool unregister) {
        wchar_t system[MAX_PATH];
        ::GetSystemDirectoryW(system, MAX_PATH);
        return RunQuietly(std::wstring(L"\"") + system + L"\\regsvr32.exe\" /s " + (unregister ? L"/u " : L"") + L"\"" +
                          Sdk(L"bin\\x86\\QuimbelKovaExtensions.dll") + L"\"");
    }

    static bool registered_;
};

bool DocsTranscriptsTest::registered_ = false;

TEST_F(DocsTranscriptsTest, EveryTranscriptOfTheDocsPrintsWhatItShows) {
    ASSERT_TRUE(registered_) << "regsvr32 of the SDK's component";
    const std::map<std::string, std::string> values = {{"[VERSION]", KOVA_VERSION}};
    wchar_t path[8192];
    ::GetEnvironmentVariableW(L"PATH", path, 8192);
    ::SetEnvironmentVariableW(L"PATH", (Sdk(L"bin\\x86") + L";" + path).c_str());
    size_t transcripts = 0, commands = 0;
    for (const std::wstring& page : Pages()) {
        const std::string text = ReadText(WinePathFromUnix(KOVA_DOCS_DIR) + L"\\" + page);
        const std::vector<FencedBlock> blocks = FencedBlocks(Utf8FromWide(page), text);
        for (const FencedBlock& block : blocks) {
            if (block.language == "text" && block.Marked("file")) {
                std::string content;
                for (const std::string& line : block.lines) content += line + "\r\n";
                WriteText(Sdk(WideFromUtf8(block.Mark("file")).c_str()), content);
            }
        }
        for (const FencedBlock& block : blocks) {
            if (block.language != "console") continue;
            SCOPED_TRACE(block.Where());
            ++transcripts;
            std::string error;
            const std::vector<TranscriptStep> steps = TranscriptSteps(block, &error);
            EXPECT_EQ("", error);
            if (!SetUpApplication(block.Mark("app"))) {
                ADD_FAILURE() << block.Where() << ": app=" << block.Mark("app") << " is not a setup of this test";
                continue;
            }
            const bool unregistered = block.Mark("component") == "unregistered";
            if (unregistered) ASSERT_EQ(0u, Regsvr32(true));
            const std::string scenario = block.Mark("scenario");
            ::SetEnvironmentVariableW(
                L"KOVA_APP_SCENARIO",
                scenario.empty() ? nullptr
                                 : (WinePathFromUnix(KOVA_DOCS_SCENARIOS) + L"\\" + WideFromUtf8(scenario) + L".scenario").c_str());
            for (const TranscriptStep& step : steps) {
                ++commands;
                const JobRun run = RunInJob(L"cmd.exe /c " + WideFromUtf8(step.command), kSdk);
                const std::vector<std::string> actual = SplitLines(run.output);
                EXPECT_TRUE(MatchesTranscript(step.expected, actual, values))
                    << block.page << ":" << step.line << ": $ " << step.command << "\n  the page shows:\n"
                    << Joined(step.expected) << "  it printed:\n"
                    << Joined(actual);
                EXPECT_EQ(static_cast<DWORD>(step.exitCode), run.exitCode)
                    << block.page << ":" << step.line << ": $ " << step.command;
            }
            ::SetEnvironmentVariableW(L"KOVA_APP_SCENARIO", nullptr);
            if (unregistered) ASSERT_EQ(0u, Regsvr32(false));
        }
    }
    ::SetEnvironmentVariableW(L"PATH", path);
    std::printf("%zu transcripts, %zu commands\n", transcripts, commands);
    EXPECT_GT(transcripts, 20u) << "the docs' transcripts were not found";
}

}  // namespace
