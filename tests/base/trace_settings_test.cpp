// Where the trace log's settings may send it: only a file of the log's own kind (.log), a bare
// name into the component's own folder, a full path as the user chose it; and in an elevated
// process only the machine policy, never what the environment or the user's key says.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/process_elevation.h"
#include "base/trace_folder.h"
#include "base/trace_log.h"
#include "base/trace_settings.h"
#include "tests/support/debug_output_capture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/trace_capture.h"

namespace {

const wchar_t kUserKey[] = L"Software\\Quimbel\\KovaExtensions";
const wchar_t kPolicyKey[] = L"SOFTWARE\\Policies\\Quimbel\\KovaExtensions";
const wchar_t kStartupBatch[] = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\kova.bat";

void SetExpandString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetKeyValueW(root, key, name, REG_EXPAND_SZ, value.c_str(),
                                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every test starts from no setting at all: no variables, an empty user key and policy.
class TraceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearVariables();
        sandbox_.RedirectCurrentUser();
    }
    void TearDown() override {
        ClearVariables();
        SetProcessElevationForTesting(-1);
    }
    static void ClearVariables() {
        ::SetEnvironmentVariableW(kTraceLogVariable, nullptr);
        ::SetEnvironmentVariableW(kTraceLevelVariable, nullptr);
    }
    RegistrySandbox sandbox_;
};

TEST_F(TraceSettingsTest, OnlyAFileOfTheLogsKindIsTakenAndABareNameGoesIntoTheComponentsFolder) {
    const std::wstring folder = TraceLogFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(std::wstring::npos, folder.find(L"\\Quimbel\\KovaExtensions\\Logs")) << folder;
    struct Case {
        const wchar_t* named;
        TraceSink sink;
        std::wstring path;  // empty: refused
    } cases[] = {
        {L"C:\\logs\\kova.log", TraceSink::File, L"C:\\logs\\kova.log"},
        {L"C:\\logs\\..\\other\\Kova.LOG", TraceSink::File, L"C:\\other\\Kova.LOG"},
        {L"C:/logs/kova.log", TraceSink::File, L"C:\\logs\\kova.log"},
        {L"\\\\server\\share\\kova.log", TraceSink::File, L"\\\\server\\share\\kova.log"},
        {L"kova.log", TraceSink::File, folder + L"\\kova.log"},
        {L"STDERR", TraceSink::StandardError, L""},
        {L"C:\\Users\\Public\\settings.ini", TraceSink::None, L""},
        {kStartupBatch, TraceSink::None, L""},
        {L"C:\\logs\\kova.log.bat", TraceSink::None, L""},
        {L"C:\\logs\\.log", TraceSink::None, L""},
        {L"logs\\kova.log", TraceSink::None, L""},
        {L"..\\kova.log", TraceSink::None, L""},
        {L"C:kova.log", TraceSink::None, L""},
        {L"\\kova.log", TraceSink::None, L""},
        {L"\\\\.\\pipe\\kova.log", TraceSink::None, L""},
        {L"\\\\?\\C:\\kova.log", TraceSink::None, L""},
        {L"C:\\logs\\settings.ini:kova.log", TraceSink::None, L""},
        {L"kova.ini:x.log", TraceSink::None, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.named, c.named + std::wcslen(c.named)));
        ::SetEnvironmentVariableW(kTraceLogVariable, c.named);
        TraceSettings settings = ReadTraceSettings(false);
        EXPECT_EQ(c.sink, settings.sink);
        EXPECT_EQ(c.path, settings.path);
        EXPECT_EQ(c.path.compare(0, folder.size(), folder) == 0 && !c.path.empty(), settings.ownFolder);
        if (c.sink == TraceSink::None) {
            EXPECT_NE(std::wstring::npos, settings.refusal.find(L"(the environment variable QUIMBEL_KOVA_LOG) is refused"))
                << settings.refusal;
        } else {
            EXPECT_TRUE(settings.refusal.empty()) << settings.refusal;
        }
    }
}

TEST_F(TraceSettingsTest, ALevelAloneSwitchesTheLogOnInTheComponentsFolder) {
    ::SetEnvironmentVariableW(kTraceLevelVariable, L"debug");
    TraceSettings settings = ReadTraceSettings(false);
    EXPECT_EQ(TraceSink::File, settings.sink);
    EXPECT_EQ(TraceLogFolder() + L"\\QuimbelKovaExtensions.log", settings.path);
    EXPECT_TRUE(settings.ownFolder);
    EXPECT_TRUE(settings.debug);
    ::SetEnvironmentVariableW(kTraceLevelVariable, nullptr);
    EXPECT_EQ(TraceSettings(), ReadTraceSettings(false)) << "nothing set, nothing written";
}

TEST_F(TraceSettingsTest, AHostileUserValueIsRefusedInAnOrdinaryProcessAndNotReadInAnElevatedOne) {
    SetRegistryString(sandbox_.UserRoot(), kUserKey, L"LogFile", kStartupBatch);
    SetRegistryString(sandbox_.UserRoot(), kUserKey, L"LogLevel", L"debug");
    TraceSettings ordinary = ReadTraceSettings(false);
    EXPECT_EQ(TraceSink::None, ordinary.sink);
    EXPECT_NE(std::wstring::npos, ordinary.refusal.find(L"(HKEY_CURRENT_USER\\Software\\Quimbel\\KovaExtensions LogFile) "
                                                        L"is refused: only a file whose name ends in .log is written"))
        << ordinary.refusal;

    // The same value, and a well-formed one in the environment: an elevated process reads
    // neither, and without a policy it logs nothing.
    ::SetEnvironmentVariableW(kTraceLogVariable, L"C:\\users\\Public\\kova-from-the-environment.log");
    EXPECT_EQ(TraceSettings(), ReadTraceSettings(true));
    SetRegistryString(sandbox_.UserRoot(), kUserKey, L"LogFile", L"C:\\users\\Public\\kova-from-the-user.log");
    EXPECT_EQ(TraceSettings(), ReadTraceSettings(true));
    EXPECT_EQ(L"C:\\users\\Public\\kova-from-the-environment.log", ReadTraceSettings(false).path);
}

TEST_F(TraceSettingsTest, TheMachinePolicyTurnsTheLogOnInAnElevatedProcessAndIsNotExpandedThere) {
    SetRegistryString(sandbox_.UserRoot(), kUserKey, L"LogFile", L"C:\\users\\Public\\kova-from-the-user.log");
    SetRegistryString(sandbox_.MachineRoot(), kPolicyKey, L"LogLevel", L"debug");
    TraceSettings levelOnly = ReadTraceSettings(true);
    EXPECT_EQ(TraceLogFolder() + L"\\QuimbelKovaExtensions.log", levelOnly.path);
    EXPECT_TRUE(levelOnly.debug);

    SetRegistryString(sandbox_.MachineRoot(), kPolicyKey, L"LogFile", L"C:\\ProgramData\\Kova\\policy.log");
    TraceSettings elevated = ReadTraceSettings(true);
    EXPECT_EQ(TraceSink::File, elevated.sink);
    EXPECT_EQ(L"C:\\ProgramData\\Kova\\policy.log", elevated.path);
    // An ordinary process takes the user's choice first, the policy after it.
    EXPECT_EQ(L"C:\\users\\Public\\kova-from-the-user.log", ReadTraceSettings(false).path);
    ::RegDeleteTreeW(sandbox_.UserRoot(), L"Software\\Quimbel");
    EXPECT_EQ(L"C:\\ProgramData\\Kova\\policy.log", ReadTraceSettings(false).path);

    // The environment is the unelevated side's too: no expansion in an elevated process.
    ::SetEnvironmentVariableW(L"KOVA_TEST_LOG_FOLDER", L"C:\\users\\Public");
    SetExpandString(sandbox_.MachineRoot(), kPolicyKey, L"LogFile", L"%KOVA_TEST_LOG_FOLDER%\\policy.log");
    EXPECT_EQ(L"C:\\users\\Public\\policy.log", ReadTraceSettings(false).path);
    TraceSettings unexpanded = ReadTraceSettings(true);
    EXPECT_EQ(TraceSink::None, unexpanded.sink);
    EXPECT_NE(std::wstring::npos, unexpanded.refusal.find(L"\"\\x25KOVA_TEST_LOG_FOLDER\\x25\\\\policy.log\"")) << unexpanded.refusal;
    ::SetEnvironmentVariableW(L"KOVA_TEST_LOG_FOLDER", nullptr);
}

TEST_F(TraceSettingsTest, AnElevatedProcessWritesWhereThePolicySaysAndNowhereTheUserSays) {
    const std::wstring fromEnvironment = UniqueTempPath(L"kova_elevated_environment", L".log");
    const std::wstring fromUser = UniqueTempPath(L"kova_elevated_user", L".log");
    const std::wstring fromPolicy = UniqueTempPath(L"kova_elevated_policy", L".log");
    ::SetEnvironmentVariableW(kTraceLogVariable, fromEnvironment.c_str());
    SetRegistryString(sandbox_.UserRoot(), kUserKey, L"LogFile", fromUser);
    SetRegistryString(sandbox_.MachineRoot(), kPolicyKey, L"LogFile", fromPolicy);

    SetProcessElevationForTesting(1);
    RefreshTraceSettings();
    KOVA_TRACE_ERROR(kNoTraceSession, L"an elevated line");
    SetProcessElevationForTesting(0);
    RefreshTraceSettings();
    KOVA_TRACE_ERROR(kNoTraceSession, L"an ordinary line");
    ClearVariables();
    SetProcessElevationForTesting(-1);
    RefreshTraceSettings();

    EXPECT_NE(std::string::npos, ReadWholeFile(fromPolicy).find(" ERROR an elevated line"));
    EXPECT_EQ(std::string::npos, ReadWholeFile(fromPolicy).find("an ordinary line"));
    EXPECT_EQ(std::string::npos, ReadWholeFile(fromEnvironment).find("an elevated line"));
    EXPECT_NE(std::string::npos, ReadWholeFile(fromEnvironment).find(" ERROR an ordinary line"));
    EXPECT_FALSE(Exists(fromUser));
    for (const std::wstring& path : {fromEnvironment, fromUser, fromPolicy}) ::DeleteFileW(path.c_str());
}

TEST_F(TraceSettingsTest, ARefusedFileGetsNoLineAndTheRefusalGoesToTheDebuggerOutput) {
    const std::wstring batch = UniqueTempPath(L"kova_trace_refused", L".bat");
    ::SetEnvironmentVariableW(kTraceLogVariable, batch.c_str());
    DebugOutputCapture debugger;
    RefreshTraceSettings();
    KOVA_TRACE_ERROR(kNoTraceSession, L"a line with nowhere to go");
    ClearVariables();
    RefreshTraceSettings();
    EXPECT_FALSE(Exists(batch));
    EXPECT_TRUE(debugger.Contains(L"(the environment variable QUIMBEL_KOVA_LOG) is refused: only a file whose name ends "
                                  L"in .log is written"))
        << debugger.Text();
    EXPECT_TRUE(debugger.Contains(L" ERROR a line with nowhere to go")) << "the debugger output still has the lines";
}

TEST(TraceFolderTest, ABareNameIsWrittenIntoTheComponentsOwnFolder) {
    const std::wstring name = L"kova_bare_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                              std::to_wstring(::GetTickCount()) + L".log";
    ::SetEnvironmentVariableW(kTraceLogVariable, name.c_str());
    RefreshTraceSettings();
    KOVA_TRACE_ERROR(kNoTraceSession, L"a line in the component's own folder");
    ::SetEnvironmentVariableW(kTraceLogVariable, nullptr);
    RefreshTraceSettings();
    const std::wstring path = TraceLogFolder() + L"\\" + name;
    EXPECT_NE(std::string::npos, ReadWholeFile(path).find(" ERROR a line in the component's own folder"))
        << std::string(path.begin(), path.end());
    ::DeleteFileW(path.c_str());
}

}  // namespace
