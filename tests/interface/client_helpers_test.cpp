// The helpers of kova_client.h: the cut adapter list and the names of Windows' codes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "kova_client.h"

namespace {

// `count` ids of `length` characters, comma-separated.
std::wstring IdList(size_t count, size_t length) {
    std::wstring list;
    for (size_t i = 0; i < count; ++i) {
        std::wstring id = L"ID" + std::to_wstring(i);
        id.resize(length, L'0');
        list += (list.empty() ? L"" : L",") + id;
    }
    return list;
}

// The application fills its answer (439 characters of ids) with whole ids: a list may be cut
// when one more id of the shortest length in it would not have fitted.
TEST(ClientHelpersTest, AListIsTakenForCutWhenOneMoreOfItsShortestIdsWouldNotFit) {
    struct Case {
        size_t count;
        size_t length;
        bool mayBeCut;
    } const cases[] = {
        {27, 15, true},   // 431 characters: a 28th would need 447
        {26, 15, false},  // 415: a 27th fits in 431
        {25, 16, true},   // 424: a 26th would need 441
        {24, 16, false},  // 407: a 25th fits in 424
        {33, 12, true},   // 428: a 34th would need 441
        {32, 12, false},
        {1, 16, false},
    };
    for (const Case& c : cases) {
        const std::wstring list = IdList(c.count, c.length);
        EXPECT_EQ(c.mayBeCut, kova::AdapterListMayBeCut(list.c_str())) << c.count << " ids of " << c.length;
    }
    // The shortest id decides: one of 12 among 16s leaves room for another of 12.
    std::wstring mixed = IdList(24, 16) + L"," + IdList(1, 12);  // 420 characters
    EXPECT_EQ(12u, kova::ShortestAdapterIdLength(mixed.c_str()));
    EXPECT_FALSE(kova::AdapterListMayBeCut(mixed.c_str()));
    mixed += L"," + IdList(1, 6);  // 427: one more of 6 fits
    EXPECT_FALSE(kova::AdapterListMayBeCut(mixed.c_str()));
    EXPECT_FALSE(kova::AdapterListMayBeCut(L""));
    EXPECT_FALSE(kova::AdapterListMayBeCut(nullptr));
}

TEST(ClientHelpersTest, WindowsCodesHaveTheirNamesAndATextOfTheSystemOrTheirOwn) {
    struct Case {
        HRESULT code;
        const wchar_t* name;
    } const cases[] = {
        {REGDB_E_CLASSNOTREG, L"REGDB_E_CLASSNOTREG"},
        {CO_E_CLASSSTRING, L"CO_E_CLASSSTRING"},
        {CO_E_NOTINITIALIZED, L"CO_E_NOTINITIALIZED"},
        {E_ACCESSDENIED, L"E_ACCESSDENIED"},
        {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), L"HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)"},
        {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
        {kova::E_ADAPTER_TYPE, L"E_ADAPTER_TYPE"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.name, kova::CodeName(c.code));
        if (kova::DescribeReturnCode(c.code)) continue;
        wchar_t text[256];
        const std::wstring meaning = kova::SystemCodeText(c.code, text, 256);
        EXPECT_FALSE(meaning.empty()) << c.name;
        EXPECT_EQ(std::wstring::npos, meaning.find(L'\n')) << c.name;
        EXPECT_NE(L'.', meaning.back()) << c.name;
    }
    EXPECT_STREQ(L"(unknown code)", kova::CodeName(static_cast<HRESULT>(0x8123ABCDL)));
    wchar_t small[4];
    kova::SystemCodeText(E_ACCESSDENIED, small, 4);
    EXPECT_EQ(3u, std::wcslen(small));
}

}  // namespace
