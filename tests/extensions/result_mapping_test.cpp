// The pure tables of the object: command results to return and reason codes, the adapter id
// splitter, and the matching of client words.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "base/unique_bstr.h"
#include "extensions/client_words.h"
#include "extensions/kova_extensions.h"
#include "extensions/result_mapping.h"

namespace {

// The two columns do not always say the same. RE_ALREADY_STARTED and RE_NOT_INITIALIZED have a
// return code of their own but the internal error as their reason. Numbers without a name, here
// 11, 15, -1 and 1000, must give the internal error in both, so neither function may index a table
// by the result unchecked.
TEST(ResultMappingTest, EveryResultHasItsReturnAndReasonCode) {
    struct Case {
        CommandResult result;
        ReturnCode returned;
        ReasonCode reason;
    } cases[] = {
        {RE_INVALID_COMMAND, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
        {RE_ALREADY_STARTED, E_ALREADY_INITIALIZED, RC_INTERNAL_ERROR},
        {RE_CLIENT_NOT_FOUND, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
        {RE_CONNECTION_ALREADY_ESTABLISHED, E_CONNECTED, RC_ALREADY_CONNECTED},
        {RE_CLIENT_NOT_CONNECTED, E_NOT_CONNECTED, RC_NOT_CONNECTED},
        {RE_ADAPTER_NOT_FOUND, E_ADAPTER_NOT_FOUND, RC_ADAPTER_NOT_FOUND},
        {RE_SCAN_IN_PROGRESS, E_SCAN_IN_PROGRESS, RC_SCAN_IN_PROGRESS},
        {RE_NOT_INITIALIZED, E_NOT_INITIALIZED, RC_INTERNAL_ERROR},
        {RE_UNABLE_TO_START_SCAN, E_UNABLE_TO_START_SCAN, RC_UNABLE_TO_START_SCAN},
        {RE_NO_DEFAULT_ADAPTER, E_NO_DEFAULT_ADAPTER, RC_NO_DEFAULT_ADAPTER},
        {11, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
        {RE_UNKNOWN_ERROR, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
        {RE_UNRECOGNIZED, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
        {CR_NOT_STARTED, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
        {15, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
        {CR_NO_RESPONSE, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
        {CR_OPERATION_FAILED, E_KOVA_APPLICATION_ERROR, RC_KOVA_APPLICATION_ERROR},
        {CR_PIPE_UNAVAILABLE, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
        {-1, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
        {1000, E_INTERNAL_ERROR, RC_INTERNAL_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.returned, ReturnFromResult(c.result)) << "result " << c.result;
        EXPECT_EQ(c.reason, ReasonFromResult(c.result)) << "result " << c.result;
    }
}

// The limit of twelve is tested on both sides: "KOVA-0000001" has 12 characters and is cut off,
// while "KOVA-000001" has 11 and ends the walk even though a longer id follows it. With a leading
// comma the comma counts too, so ",KOVA-00001" is 11 characters and is refused.
TEST(TakeNextAdapterIdTest, CutsIdsOfAtLeastTwelveCharacters) {
    struct Case {
        const wchar_t* rest;
        bool taken;
        const wchar_t* id;
        const wchar_t* restAfter;
    } cases[] = {
        {L"KOVA-0000001,KOVA-0000002", true, L"KOVA-0000001", L"KOVA-0000002"},
        {L"KOVA-0000002", true, L"KOVA-0000002", L""},
        {L"KOVA-0000001,", true, L"KOVA-0000001", L""},
        // Too short before the comma, or as the whole rest: the walk ends.
        {L"SHORT,KOVA-0000002", false, nullptr, nullptr},
        {L"KOVA-000001,KOVA-0000002", false, nullptr, nullptr},
        {L"KOVA-000001", false, nullptr, nullptr},
        {L"", false, nullptr, nullptr},
        // A leading or doubled separator makes the whole remainder one id.
        {L",KOVA-0000001,KOVA-0000002", true, L",KOVA-0000001,KOVA-0000002", L""},
        {L",KOVA-00001", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::wstring rest = c.rest;
        // The marker shows that a refused call writes to neither argument: id still holds it and
        // rest is unchanged.
        std::wstring id = L"untouched";
        ASSERT_EQ(c.taken, CKovaExtensions::TakeNextAdapterId(rest, id)) << c.rest;
        // The expected texts are null in the rows that are refused, and comparing a wide string
        // with a null pointer is not allowed, so they are read in this branch alone.
        if (c.taken) {
            EXPECT_EQ(c.id, id) << c.rest;
            EXPECT_EQ(c.restAfter, rest) << c.rest;
        } else {
            EXPECT_EQ(L"untouched", id) << c.rest;
            EXPECT_EQ(c.rest, rest) << c.rest;
        }
    }
}

TEST(TakeNextAdapterIdTest, ADoubledSeparatorJoinsTheRestIntoOneId) {
    std::wstring rest = L"KOVA-0000001,,KOVA-0000002";
    std::wstring id;
    ASSERT_TRUE(CKovaExtensions::TakeNextAdapterId(rest, id));
    // The first call removes the id and one comma, which leaves ",KOVA-0000002" with 13
    // characters. That is long enough, so the second call takes it whole, comma included, and the
    // third finds nothing left.
    EXPECT_EQ(L"KOVA-0000001", id);
    ASSERT_TRUE(CKovaExtensions::TakeNextAdapterId(rest, id));
    EXPECT_EQ(L",KOVA-0000002", id);
    EXPECT_FALSE(CKovaExtensions::TakeNextAdapterId(rest, id));
}

TEST(ClientWordTest, WholeTextIgnoringTheCaseOfAsciiLettersOnly) {
    struct Case {
        const wchar_t* text;
        UINT length;
        bool matches;
    } cases[] = {
        {L"KovaSupported", 13, true},
        {L"kOVAsUPPORTED", 13, true},
        {L"KovaSupported ", 14, false},
        {L"KovaSupporte", 12, false},
        {L"KovaSupported\0x", 15, false},  // the whole automation string counts
        {L"", 0, false},
    };
    for (const Case& c : cases) {
        UniqueBstr text;
        // The length is given apart from the text because the string may hold a null character:
        // the row with 15 has 13 letters, the null and an "x". Allocating it by its terminator
        // would drop the last two and make it match.
        text.Reset(::SysAllocStringLen(c.text, c.length));
        EXPECT_EQ(c.matches, IsClientWord(text.Get(), L"KovaSupported")) << c.text;
    }
    // Both texts have two characters and end in the same letter, so the first one alone decides. A
    // comparison that folds case by language rules could take them as equal.
    UniqueBstr dotted(L"\u0130d");  // a capital I with a dot is not the letter I
    EXPECT_FALSE(IsClientWord(dotted.Get(), L"id"));
    UniqueBstr empty(L"");
    // By the convention for automation strings a null pointer means an empty string, so both forms
    // equal the empty word, and null does not equal a word with letters.
    EXPECT_TRUE(IsClientWord(nullptr, L""));
    EXPECT_TRUE(IsClientWord(empty.Get(), L""));
    EXPECT_FALSE(IsClientWord(nullptr, L"All"));
}

}  // namespace
