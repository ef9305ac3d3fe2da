// Texts from outside as the log and kova write them: nothing that a terminal or a shell would
// act on stays as it came.
#include <gtest/gtest.h>

#include <string>

#include "base/escaped_text.h"

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(EscapedTextTest, ControlsBecomeVisibleEscapes) {
    struct Case {
        std::wstring text;
        std::wstring escaped;
        std::wstring keepingLineBreaks;
    } cases[] = {
        {L"Living Room TV", L"Living Room TV", L"Living Room TV"},
        {L"\x1b]0;owned\x07\x1b[2J", L"\\x1b]0;owned\\x07\\x1b[2J", L"\\x1b]0;owned\\x07\\x1b[2J"},
        {L"a\r\nb\tc", L"a\\r\\nb\\tc", L"a\\r\nb\\tc"},
        {std::wstring(L"nul\0x", 5), L"nul\\x00x", L"nul\\x00x"},
        {L"del\x7f c1\x9b" L"31m nel\x85", L"del\\x7f c1\\x9b" L"31m nel\\x85", L"del\\x7f c1\\x9b" L"31m nel\\x85"},
        {L"abc\x202e" L"gpj.exe \x2066x\x2069 \x2028", L"abc\\u202egpj.exe \\u2066x\\u2069 \\u2028",
         L"abc\\u202egpj.exe \\u2066x\\u2069 \\u2028"},
        {L"C:\\path & 100% <ok>", L"C:\\path & 100% <ok>", L"C:\\path & 100% <ok>"},
        {L"K\x00f6k \x00a0 \x4e2d", L"K\x00f6k \x00a0 \x4e2d", L"K\x00f6k \x00a0 \x4e2d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.escaped));
        EXPECT_EQ(c.escaped, EscapedControls(c.text));
        EXPECT_EQ(c.keepingLineBreaks, EscapedControls(c.text, true));
    }
}

TEST(EscapedTextTest, ForTheLogAlsoTheCharactersThatAShellActsOnAndTheQuoteAndBackslash) {
    struct Case {
        std::wstring text;
        std::wstring quoted;
    } cases[] = {
        {L"RESPONSE:KovaResponseMajor=SUCCESS,Value=Living Room TV",
         L"\"RESPONSE:KovaResponseMajor=SUCCESS,Value=Living Room TV\""},
        {L"&mkdir C:\\pwned&", L"\"\\x26mkdir C:\\\\pwned\\x26\""},
        {L"a|b<c>d^e%PATH%!x!`id`$(id)", L"\"a\\x7cb\\x3cc\\x3ed\\x5ee\\x25PATH\\x25\\x21x\\x21\\x60id\\x60\\x24(id)\""},
        {L"say \"hi\"\r\necho", L"\"say \\\"hi\\\"\\r\\necho\""},
        {L"\x1b[2J;,=()'", L"\"\\x1b[2J;,=()'\""},
        {L"", L"\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.quoted));
        EXPECT_EQ(c.quoted, QuotedForLog(c.text));
        EXPECT_EQ(c.quoted.substr(1, c.quoted.size() - 2), EscapedForLog(c.text));
    }
}

}  // namespace
