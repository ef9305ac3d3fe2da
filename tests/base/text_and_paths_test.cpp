// The UTF-8 conversions and the full-path helpers of base/.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/file_paths.h"
#include "base/utf8.h"

namespace {

TEST(Utf8Test, ConvertsBothWaysAndReplacesOnlyWhenNotStrict) {
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring wide;          // what the lenient form gives
        bool wellFormed;            // what the strict form says
    } cases[] = {
        {"empty", "", L"", true},
        {"ASCII", "KovaApp", L"KovaApp", true},
        {"two-byte letter", "K\xC3\xB6ln", L"K\u00F6ln", true},
        {"outside the basic plane", "\xF0\x9F\x93\xBA", L"\U0001F4FA", true},
        {"an embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3), true},
        {"a cut sequence", "ab\xC3", L"ab\uFFFD", false},
        {"a stray continuation byte", "\x80z", L"\uFFFDz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wide, WideFromUtf8(c.bytes));
        std::optional<std::wstring> strict = WideFromStrictUtf8(c.bytes);
        EXPECT_EQ(c.wellFormed, strict.has_value());
        if (c.wellFormed) {
            EXPECT_EQ(c.wide, *strict);
            EXPECT_EQ(c.bytes, Utf8FromWide(c.wide)) << "the way back";
        }
    }
    EXPECT_EQ("\xEF\xBF\xBD", Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))))
        << "an unpaired surrogate becomes U+FFFD";
}

TEST(FilePathsTest, FullPathsOfAnyLength) {
    wchar_t current[MAX_PATH] = {};
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, current), 0u);
    std::wstring folder(current);
    if (folder.back() != L'\\') folder += L'\\';
    EXPECT_EQ(folder + L"KovaApp.exe", FullPathOf(L"KovaApp.exe"));
    EXPECT_EQ(L"C:\\Apps\\KovaApp.exe", FullPathOf(L"C:\\Apps\\Kova\\..\\KovaApp.exe"));

    // Longer than MAX_PATH: the helper is not bound to a fixed buffer.
    const std::wstring deep = L"C:\\" + std::wstring(300, L'k') + L"\\KovaApp.exe";
    EXPECT_EQ(deep, FullPathOf(deep));

    ::SetLastError(0);
    EXPECT_EQ(L"", FullPathOf(L""));
    EXPECT_NE(0u, ::GetLastError()) << "the last error says why";

    const std::wstring self = ModuleFilePath(nullptr);
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self, FullPathOf(self));
    EXPECT_EQ(L"base_test.exe", self.substr(self.find_last_of(L'\\') + 1));
}

}  // namespace
