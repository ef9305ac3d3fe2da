// The three lookups of the installed Kova application, on real registry keys: HKLM of the test
// process is redirected to a fresh key of its own (RegistrySandbox), so every test writes the
// Uninstall entries it needs and parallel test programs never see each other's.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/file_paths.h"
#include "host/kova_discovery.h"
#include "host/uninstall_entries.h"
#include "tests/support/registry_sandbox.h"

namespace {

// One value of an entry, with its type and its stored bytes as they stand.
struct Value {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
};

Value Text(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    const BYTE* first = reinterpret_cast<const BYTE*>(text.c_str());
    return {name, type, std::vector<BYTE>(first, first + (text.size() + 1) * sizeof(wchar_t))};
}
// A string stored without its terminating NUL.
Value Unterminated(const wchar_t* name, const std::wstring& text) {
    const BYTE* first = reinterpret_cast<const BYTE*>(text.data());
    return {name, REG_SZ, std::vector<BYTE>(first, first + text.size() * sizeof(wchar_t))};
}
Value Number(const wchar_t* name, DWORD number) {
    const BYTE* first = reinterpret_cast<const BYTE*>(&number);
    return {name, REG_DWORD, std::vector<BYTE>(first, first + sizeof(number))};
}

struct Entry {
    std::wstring key;  // the sub-key's name; entries are enumerated in the order of their names
    std::vector<Value> values;
};

void WriteEntries(const RegistrySandbox& sandbox, const std::vector<Entry>& entries) {
    HKEY uninstall = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(sandbox.MachineRoot(), kUninstallKeyPath, 0, nullptr, 0,
                                               KEY_ALL_ACCESS, nullptr, &uninstall, nullptr));
    for (const Entry& entry : entries) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(uninstall, entry.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                   nullptr, &key, nullptr));
        for (const Value& value : entry.values) {
            EXPECT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key, value.name, 0, value.type, value.bytes.data(),
                                                      static_cast<DWORD>(value.bytes.size())));
        }
        ::RegCloseKey(key);
    }
    ::RegCloseKey(uninstall);
}

const wchar_t kShort[] = L"Quimbel(R) Kova";
const wchar_t kLong[] = L"Quimbel(R) Sendora";

struct LookupCase {
    const char* what;
    std::vector<Entry> entries;
    bool versionFound;
    DWORD major;
    DWORD minor;
    const wchar_t* versionText;
    const wchar_t* installFolder;  // null: no command line
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.what; }

class KovaLookupTest : public ::testing::TestWithParam<LookupCase> {
protected:
    RegistrySandbox sandbox_;
};

TEST_P(KovaLookupTest, AllThreeLookupsAgreeWithTheEntries) {
    const LookupCase& c = GetParam();
    WriteEntries(sandbox_, c.entries);

    DWORD major = 77;
    DWORD minor = 77;
    EXPECT_EQ(c.versionFound ? LookupResult::Found : LookupResult::NotFound,
              FindInstalledKovaVersion(major, minor).result);
    EXPECT_EQ(c.major, major);
    EXPECT_EQ(c.minor, minor);

    std::wstring text = L"left over";
    EXPECT_EQ(c.versionFound ? LookupResult::Found : LookupResult::NotFound, GetKovaVersionText(text).result);
    EXPECT_EQ(std::wstring(c.versionText), text);

    std::wstring commandLine = L"caller's text";
    std::wstring path = L"caller's path";
    std::wstring folder = L"caller's folder";
    LookupResult launch = GetKovaLaunchCommandLine(commandLine, &path, &folder).result;
    if (c.installFolder) {
        // The program is in the folder, with or without a final backslash in the stored text.
        const std::wstring expectedFolder = WithoutFinalSeparator(c.installFolder);
        const std::wstring executable = expectedFolder + L"\\KovaApp.exe";
        EXPECT_EQ(LookupResult::Found, launch);
        EXPECT_EQ(L"\"" + executable + L"\" /Automation", commandLine);
        EXPECT_EQ(executable, path);
        EXPECT_EQ(expectedFolder, folder);
        std::wstring withoutPath;
        EXPECT_EQ(LookupResult::Found, GetKovaLaunchCommandLine(withoutPath).result);
        EXPECT_EQ(commandLine, withoutPath);
    } else {
        EXPECT_EQ(LookupResult::NotFound, launch);
        EXPECT_EQ(L"caller's text", commandLine);
        EXPECT_EQ(L"caller's path", path);
        EXPECT_EQ(L"caller's folder", folder);
    }
}

const std::wstring kLongFolder = L"C:\\" + std::wstring(600, L'k') + L"\\";

INSTANTIATE_TEST_SUITE_P(
    Entries, KovaLookupTest,
    ::testing::Values(
        LookupCase{"ShortNameFullEntry",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2), Number(L"VersionMinor", 1),
                               Text(L"InstallLocation", L"C:\\Apps\\Kova\\")}}},
                   true, 2, 1, L"2.1", L"C:\\Apps\\Kova\\"},
        LookupCase{"MinorMissingAndNoInstallLocation",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2)}}},
                   true, 2, 0, L"2.0", nullptr},
        LookupCase{"MinorAsString",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2), Text(L"VersionMinor", L"1")}}},
                   true, 2, 0, L"2.0", nullptr},
        LookupCase{"NameWithTrailingBlank",
                   {{L"Kova", {Text(L"DisplayName", L"Quimbel(R) Kova "), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", L"C:\\Kova\\")}}},
                   false, 0, 0, L"", nullptr},
        LookupCase{"NameInOtherCase",
                   {{L"Kova", {Text(L"DisplayName", L"QUIMBEL(R) KOVA"), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", L"C:\\Kova\\")}}},
                   false, 0, 0, L"", nullptr},
        LookupCase{"NameWithMoreText",
                   {{L"Kova", {Text(L"DisplayName", L"Quimbel(R) Kova 2"), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", L"C:\\Kova\\")}},
                    {L"Kova2", {Text(L"DisplayName", L"Quimbel(R) Kov"), Number(L"VersionMajor", 2),
                                Text(L"InstallLocation", L"C:\\Kova\\")}}},
                   false, 0, 0, L"", nullptr},
        // The launch step needs only the folder, so the first entry decides it.
        LookupCase{"MajorAsStringThenGoodEntry",
                   {{L"A", {Text(L"DisplayName", kShort), Text(L"VersionMajor", L"2"), Number(L"VersionMinor", 9),
                            Text(L"InstallLocation", L"C:\\First\\")}},
                    {L"B", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 3), Number(L"VersionMinor", 4),
                            Text(L"InstallLocation", L"C:\\Second\\")}}},
                   true, 3, 4, L"3.4", L"C:\\First\\"},
        LookupCase{"FirstDecidingEntryWins",
                   {{L"A", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2), Number(L"VersionMinor", 1),
                            Text(L"InstallLocation", L"C:\\First\\")}},
                    {L"B", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 3),
                            Text(L"InstallLocation", L"C:\\Second\\")}}},
                   true, 2, 1, L"2.1", L"C:\\First\\"},
        LookupCase{"LongNameGivesVersionOnly",
                   {{L"Kova", {Text(L"DisplayName", kLong), Number(L"VersionMajor", 2), Number(L"VersionMinor", 3),
                               Text(L"InstallLocation", L"C:\\Sendora\\")}}},
                   true, 2, 3, L"2.3", nullptr},
        LookupCase{"LongNameFirstThenShortName",
                   {{L"A", {Text(L"DisplayName", kLong), Number(L"VersionMajor", 5),
                            Text(L"InstallLocation", L"C:\\Sendora\\")}},
                    {L"B", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2), Number(L"VersionMinor", 1),
                            Text(L"InstallLocation", L"C:\\Kova\\")}}},
                   true, 5, 0, L"5.0", L"C:\\Kova\\"},
        LookupCase{"InstallLocationWithBlanks",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", L"C:\\Program Files\\Quimbel Kova\\")}}},
                   true, 2, 0, L"2.0", L"C:\\Program Files\\Quimbel Kova\\"},
        // The folder text is used as stored, of any type: nothing is expanded.
        LookupCase{"InstallLocationOfAnyTypeAsStored",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", L"C:\\%Apps%\\Kova\\", REG_EXPAND_SZ)}}},
                   true, 2, 0, L"2.0", L"C:\\%Apps%\\Kova\\"},
        // A folder stored without its final backslash holds the program all the same: it is
        // never the file beside the folder whose name begins with the folder's.
        LookupCase{"InstallLocationWithoutItsFinalBackslash",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", L"C:\\Tools\\Kova")}}},
                   true, 2, 0, L"2.0", L"C:\\Tools\\Kova"},
        // Dots are resolved: the program's folder is the folder that the text names.
        LookupCase{"InstallLocationWithDots",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", L"C:\\Apps\\Other\\..\\Kova\\.")}}},
                   true, 2, 0, L"2.0", L"C:\\Apps\\Kova"},
        // The file system drops trailing blanks and dots at the end of a path only: the folder
        // "C:\Tools\Kova " is C:\Tools\Kova, while KovaApp.exe in its text would be in a
        // folder of another name. Such a folder counts as none, and a later entry may decide.
        LookupCase{"InstallLocationWithATrailingBlankThenGoodEntry",
                   {{L"A", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                            Text(L"InstallLocation", L"C:\\Tools\\Kova ")}},
                    {L"B", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"C:\\Kova")}}},
                   true, 2, 0, L"2.0", L"C:\\Kova"},
        LookupCase{"InstallLocationOnAShare",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", L"\\\\server\\apps\\Kova\\")}}},
                   true, 2, 0, L"2.0", L"\\\\server\\apps\\Kova\\"},
        // A folder that is not absolute would be found through the client's current directory,
        // where anyone may have put a KovaApp.exe: it counts as no install location, and a later
        // entry may still decide.
        LookupCase{"RelativeInstallLocationsThenGoodEntry",
                   {{L"A", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2), Text(L"InstallLocation", L"")}},
                    {L"B", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"Kova\\")}},
                    {L"C", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"C:Kova\\")}},
                    {L"D", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"\\Kova\\")}},
                    {L"E", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"\\\\\\Kova\\")}},
                    {L"F", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"%ProgramFiles%\\Kova\\")}},
                    {L"G", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"1:\\Kova\\")}},
                    {L"H", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"d:\\Kova\\")}}},
                   true, 2, 0, L"2.0", L"d:\\Kova\\"},
        LookupCase{"OnlyRelativeInstallLocation",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", L".\\")}}},
                   true, 2, 0, L"2.0", nullptr},
        LookupCase{"InstallLocationUpToItsFirstNul",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", std::wstring(L"C:\\Kova\\\0junk", 12))}}},
                   true, 2, 0, L"2.0", L"C:\\Kova\\"},
        // The largest value of the entry, stored without a NUL, still reads whole and alone.
        LookupCase{"LongestValueWithoutNul",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                               Unterminated(L"InstallLocation", kLongFolder)}}},
                   true, 2, 0, L"2.0", kLongFolder.c_str()},
        LookupCase{"QuoteInInstallLocationThenGoodEntry",
                   {{L"A", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                            Text(L"InstallLocation", L"C:\\Kova\\KovaApp.exe\" C:\\Other\\")}},
                    {L"B", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 3),
                            Text(L"InstallLocation", L"C:\\Kova\\")}}},
                   true, 2, 0, L"2.0", L"C:\\Kova\\"},
        LookupCase{"QuoteInOnlyInstallLocation",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2),
                               Text(L"InstallLocation", L"\"C:\\Kova\\")}}},
                   true, 2, 0, L"2.0", nullptr},
        LookupCase{"SignedDecimalText",
                   {{L"Kova", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 0x80000000u),
                               Number(L"VersionMinor", 0xFFFFFFFFu)}}},
                   true, 0x80000000u, 0xFFFFFFFFu, L"-2147483648.-1", nullptr},
        LookupCase{"OtherProgramsOnly",
                   {{L"Other", {Text(L"DisplayName", L"Other Program"), Number(L"VersionMajor", 2),
                                Text(L"InstallLocation", L"C:\\Other\\")}},
                    {L"NoName", {Number(L"VersionMajor", 2), Text(L"InstallLocation", L"C:\\Kova\\")}}},
                   false, 0, 0, L"", nullptr},
        LookupCase{"NoUninstallKeyAtAll", {}, false, 0, 0, L"", nullptr},
        // Another program's sub-key name as long as the registry allows, enumerated before the
        // application's entry, is read like any other.
        LookupCase{"SubKeyNameOfTheLongestLengthBeforeTheEntry",
                   {{std::wstring(255, L'A'), {Text(L"DisplayName", L"Other Program")}},
                    {L"B", {Text(L"DisplayName", kShort), Number(L"VersionMajor", 2), Number(L"VersionMinor", 1),
                            Text(L"InstallLocation", L"C:\\Kova\\")}}},
                   true, 2, 1, L"2.1", L"C:\\Kova\\"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.what); });

// How a lookup names the entry it speaks of: found in the first view read, declined in the last
// (a 64-bit build reads the sandbox's entries in both views).
const std::wstring kEntryKey = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kFirstView = sizeof(void*) == 8 ? L" (64-bit view)" : L"";
const std::wstring kLastView = sizeof(void*) == 8 ? L" (32-bit view)" : L"";
const std::wstring kSearchedViews = sizeof(void*) == 8 ? L" (64-bit and 32-bit views)" : L"";

TEST(KovaLookupCauseTest, TheLaunchLookupNamesTheDecidingEntryOrSaysWhyNoneDecided) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        LookupResult result;
        std::wstring entry;
        std::wstring cause;
    } const cases[] = {
        {"a usable entry",
         {{L"Kova", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"C:\\Kova\\")}}},
         LookupResult::Found, kEntryKey + L"Kova" + kFirstView, L""},
        {"a relative folder, then a usable entry",
         {{L"A", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"Kova\\")}},
          {L"B", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"C:\\Kova\\")}}},
         LookupResult::Found, kEntryKey + L"B" + kFirstView, L""},
        {"the last of two entries that do not decide gives the cause",
         {{L"A", {Text(L"DisplayName", kShort)}},
          {L"B", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"Kova\\")}}},
         LookupResult::NotFound, kEntryKey + L"B" + kLastView,
         L"the InstallLocation \"Kova\\\" is not used: it is not an absolute path"},
        {"a folder in which the program would lie in another folder",
         {{L"A", {Text(L"DisplayName", kShort), Text(L"InstallLocation", L"C:\\Tools\\Kova ")}}},
         LookupResult::NotFound, kEntryKey + L"A" + kLastView,
         L"the InstallLocation \"C:\\Tools\\Kova \" is not used: KovaApp.exe in it would be "
         L"\"C:\\Tools\\Kova \\KovaApp.exe\", outside the folder"},
        {"no entry with the name",
         {{L"Other", {Text(L"DisplayName", L"Other Program"), Text(L"InstallLocation", L"C:\\Other\\")}}},
         LookupResult::NotFound, L"",
         L"no entry under HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall" + kSearchedViews +
             L" has the DisplayName \"Quimbel(R) Kova\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox sandbox;
        WriteEntries(sandbox, c.entries);
        std::wstring commandLine;
        const KovaLookup lookup = GetKovaLaunchCommandLine(commandLine);
        EXPECT_EQ(c.result, lookup.result);
        EXPECT_EQ(c.entry, lookup.entry);
        EXPECT_EQ(c.cause, lookup.cause);
    }
}

// Each number is tested by itself: 3.0 is refused as 2.0 is.
TEST(KovaLookupCauseTest, TheVersionRuleOfInitialize) {
    struct Case {
        std::vector<Value> values;
        LookupResult result;
        std::wstring cause;
    } const cases[] = {
        {{Number(L"VersionMajor", 2), Number(L"VersionMinor", 1)}, LookupResult::Found, L""},
        {{Number(L"VersionMajor", 4), Number(L"VersionMinor", 7)}, LookupResult::Found, L""},
        {{Number(L"VersionMajor", 2), Number(L"VersionMinor", 0)}, LookupResult::Unsupported,
         L"the installed Kova application is version 2.0"},
        {{Number(L"VersionMajor", 3)}, LookupResult::Unsupported, L"the installed Kova application is version 3.0"},
        {{Number(L"VersionMajor", 1), Number(L"VersionMinor", 5)}, LookupResult::Unsupported,
         L"the installed Kova application is version 1.5"},
        {{Text(L"VersionMajor", L"2")}, LookupResult::NotFound,
         L"the Uninstall entry of the Kova application has no REG_DWORD VersionMajor"},
    };
    for (const Case& c : cases) {
        std::vector<Value> values = c.values;
        values.push_back(Text(L"DisplayName", kShort));
        RegistrySandbox sandbox;
        WriteEntries(sandbox, {{L"Kova", values}});
        DWORD major = 0;
        DWORD minor = 0;
        const KovaLookup lookup = FindSupportedKovaVersion(major, minor);
        SCOPED_TRACE(testing::Message() << major << "." << minor);
        EXPECT_EQ(c.result, lookup.result);
        EXPECT_EQ(c.cause, lookup.cause);
        EXPECT_EQ(c.result == LookupResult::Found, IsSupportedKovaVersion(major, minor));
    }
}

// The walk itself, with an allocator that counts its calls and fails on request.
int g_allocations = 0;
int g_failAtAllocation = 0;  // 1-based; 0: never fail

std::unique_ptr<wchar_t[]> CountingAllocator(std::size_t count) {
    if (++g_allocations == g_failAtAllocation) return nullptr;
    return AllocateValueBuffer(count);
}

class CountingStep final : public UninstallEntryStep {
public:
    bool Decide(HKEY entry, EntryValueBuffer&, std::wstring&) override {
        ++calls;
        DWORD type = REG_NONE;
        return ::RegQueryValueExW(entry, L"Decides", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
    }
    int calls = 0;
};

class UninstallWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_allocations = 0;
        g_failAtAllocation = 0;
        WriteEntries(sandbox_, {{L"A", {Text(L"DisplayName", L"Other Program")}},
                                {L"B", {Text(L"DisplayName", kShort)}},
                                {L"C", {Text(L"DisplayName", kShort), Number(L"Decides", 1)}},
                                {L"D", {Text(L"DisplayName", kShort), Number(L"Decides", 1)}}});
    }
    RegistrySandbox sandbox_;
};

TEST_F(UninstallWalkTest, StopsAtTheFirstDecidingEntryAndReadsNoLaterOne) {
    CountingStep step;
    EXPECT_EQ(LookupResult::Found,
              WalkUninstallEntries(AcceptedDisplayNames::ShortOnly, step, &CountingAllocator).result);
    EXPECT_EQ(2, step.calls);        // B and C; A is not the application's
    EXPECT_EQ(3, g_allocations);     // D is never opened for its values
}

TEST_F(UninstallWalkTest, AnAllocationFailureEndsTheWalkAsOutOfMemory) {
    struct {
        int failAt;
        int stepCalls;
    } const cases[] = {{1, 0}, {3, 1}};  // at the first entry; at C, after B did not decide
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAt);
        g_allocations = 0;
        g_failAtAllocation = c.failAt;
        CountingStep step;
        EXPECT_EQ(LookupResult::OutOfMemory,
                  WalkUninstallEntries(AcceptedDisplayNames::ShortOnly, step, &CountingAllocator).result);
        EXPECT_EQ(c.stepCalls, step.calls);
        EXPECT_EQ(c.failAt, g_allocations);
    }
}

}  // namespace
