// Which registry views the walk reads, on the real HKLM of the prefix, below a key of the test's
// own (the walk takes the Uninstall key's path): a 64-bit build reads the 64-bit view and then
// the 32-bit view, the first deciding entry wins; a 32-bit build reads its own view only. The x64
// tree also runs the x86 build of this test in its 64-bit prefix, where the 32-bit process sees
// the two views apart.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/uninstall_entries.h"

namespace {

enum class Reader { Native64, Wow64, OneView };

Reader ThisReader() {
#ifdef _WIN64
    return Reader::Native64;
#else
    BOOL wow64 = FALSE;
    ::IsWow64Process(::GetCurrentProcess(), &wow64);
    return wow64 ? Reader::Wow64 : Reader::OneView;
#endif
}

struct ViewEntry {
    REGSAM view;
    const wchar_t* key;  // entries are enumerated in the order of their names
    DWORD major;
    bool decides;
};

struct ViewCase {
    const char* what;
    std::vector<ViewEntry> entries;
    // The deciding entry's "VersionMajor" for each reader; 0: nothing decides.
    DWORD native64;
    DWORD wow64;
    DWORD oneView;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.what; }

// Decides on an entry with a "Decides" value and keeps its "VersionMajor".
class MajorStep final : public UninstallEntryStep {
public:
    bool Decide(HKEY entry, EntryValueBuffer&, std::wstring&) override {
        if (::RegQueryValueExW(entry, L"Decides", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return false;
        DWORD bytes = sizeof(major);
        return ::RegQueryValueExW(entry, L"VersionMajor", nullptr, nullptr, reinterpret_cast<BYTE*>(&major), &bytes) ==
               ERROR_SUCCESS;
    }
    DWORD major = 0;
};

class UninstallViewsTest : public ::testing::TestWithParam<ViewCase> {
protected:
    void SetUp() override {
        own_ = L"KovaTests_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(::GetTickCount());
        path_ = L"SOFTWARE\\" + own_ + L"\\Uninstall";
    }
    void TearDown() override {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY software = nullptr;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | view, &software) ==
                ERROR_SUCCESS) {
                ::RegDeleteTreeW(software, own_.c_str());
                ::RegCloseKey(software);
            }
        }
    }
    void Write(const ViewEntry& entry) {
        HKEY key = nullptr;
        const std::wstring name = path_ + L"\\" + entry.key;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0,
                                                   KEY_ALL_ACCESS | entry.view, nullptr, &key, nullptr));
        const std::wstring displayName = kKovaShortDisplayName;
        ::RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(displayName.c_str()),
                         static_cast<DWORD>((displayName.size() + 1) * sizeof(wchar_t)));
        ::RegSetValueExW(key, L"VersionMajor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&entry.major),
                         sizeof(entry.major));
        if (entry.decides) {
            const DWORD one = 1;
            ::RegSetValueExW(key, L"Decides", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
        }
        ::RegCloseKey(key);
    }
    std::wstring own_;
    std::wstring path_;
};

TEST_P(UninstallViewsTest, TheFirstDecidingEntryOfTheViewsInOrderWins) {
    const ViewCase& c = GetParam();
    for (const ViewEntry& entry : c.entries) Write(entry);

    MajorStep step;
    LookupResult result =
        WalkUninstallEntries(AcceptedDisplayNames::ShortOnly, step, &AllocateValueBuffer, path_.c_str()).result;
    const Reader reader = ThisReader();
    const DWORD expected = reader == Reader::Native64 ? c.native64 : reader == Reader::Wow64 ? c.wow64 : c.oneView;
    EXPECT_EQ(expected ? LookupResult::Found : LookupResult::NotFound, result);
    EXPECT_EQ(expected, step.major);
}

const REGSAM k64 = KEY_WOW64_64KEY;
const REGSAM k32 = KEY_WOW64_32KEY;

INSTANTIATE_TEST_SUITE_P(
    Views, UninstallViewsTest,
    ::testing::Values(
        // A 32-bit installer's entry: found by both builds.
        ViewCase{"Only32BitView", {{k32, L"A", 1, true}}, 1, 1, 1},
        // A 64-bit installer's entry: a 32-bit build on 64-bit Windows does not see it.
        ViewCase{"Only64BitView", {{k64, L"A", 2, true}}, 2, 0, 2},
        ViewCase{"BothViews", {{k32, L"A", 1, true}, {k64, L"B", 2, true}}, 2, 1, 1},
        // An entry of the 64-bit view that does not decide lets the 32-bit view decide.
        ViewCase{"64BitEntryDoesNotDecide", {{k64, L"A", 2, false}, {k32, L"B", 1, true}}, 1, 1, 1},
        ViewCase{"NeitherDecides", {{k64, L"A", 2, false}, {k32, L"B", 1, false}}, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.what); });

}  // namespace
