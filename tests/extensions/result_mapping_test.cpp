// The pure tables of the object: command results to return and reason codes, the adapter id
// splitter, and the matching of client words.
//
// The mapping is held against what clients are told, not against a copy of itself: the
// reference (docs/reference.md) says which answer of the application gives which return code
// and which reason, and the public table of kova_client.h gives each code's name and meaning.
// The application's answers are written as it writes them and read through the codec.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>

#include "automation/automation_message.h"
#include "base/unique_bstr.h"
#include "extensions/client_words.h"
#include "extensions/kova_extensions.h"
#include "extensions/result_mapping.h"
#include "interface/kova_client.h"
#include "tests/support/paths.h"

namespace {

const char kArrow[] = " \xE2\x86\x92 ";  // " → " in UTF-8

std::string ReadReference() {
    FILE* file = ::_wfopen(WinePathFromUnix(KOVA_REFERENCE_PATH).c_str(), L"rb");
    if (!file) return std::string();
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; text && *text; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

// The text between `open` and the next `close` after `from`; empty when there is none.
std::string Between(const std::string& text, size_t from, const std::string& open, const std::string& close,
                    size_t* end = nullptr) {
    const size_t begin = text.find(open, from);
    if (begin == std::string::npos) return std::string();
    const size_t stop = text.find(close, begin + open.size());
    if (stop == std::string::npos) return std::string();
    if (end) *end = stop + close.size();
    return text.substr(begin + open.size(), stop - begin - open.size());
}

// What the reference says of the mapping.
struct ReferenceMapping {
    std::map<std::string, std::string> returns;  // the application's answer in its words -> ReturnCode name
    std::string returnOfFailedOperation;        // "an operation reported as failed"
    std::string returnOfEverythingElse;
    std::map<std::string, std::string> reasons;  // the answer's words -> ReasonCode name
    std::string reasonOfFailedOperation;         // "the application reported that the operation failed"
    std::string reasonOfEverythingElse;          // "any other failure"
};

// The paragraph after the return code table ("not initialised" -> `E_NOT_INITIALIZED`, ...) and
// the rows of the reason code table.
ReferenceMapping ReadMapping(const std::string& reference) {
    ReferenceMapping mapping;
    const size_t paragraph = reference.find("\"Mapped result\" in the method tables");
    const size_t paragraphEnd = reference.find("\n\n", paragraph);
    if (paragraph == std::string::npos || paragraphEnd == std::string::npos) return mapping;
    std::string text = reference.substr(paragraph, paragraphEnd - paragraph);
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    // Each pair ends in its code: `"words" -> code`, `an operation reported as failed -> code`,
    // `everything else (...) -> code`.
    for (size_t at = 0;;) {
        const size_t arrow = text.find(kArrow, at);
        if (arrow == std::string::npos) break;
        const std::string before = text.substr(at, arrow - at);
        const std::string code = Between(text, arrow, "`", "`", &at);
        if (code.empty()) break;
        if (!before.empty() && before.back() == '"') {
            const size_t open = before.rfind('"', before.size() - 2);
            if (open != std::string::npos) mapping.returns[before.substr(open + 1, before.size() - open - 2)] = code;
        } else if (before.find("an operation reported as failed") != std::string::npos) {
            mapping.returnOfFailedOperation = code;
        } else if (before.find("everything else") != std::string::npos) {
            mapping.returnOfEverythingElse = code;
        }
    }
    const size_t table = reference.find("## Reason codes");
    const size_t tableEnd = reference.find("\n## ", table + 1);
    for (size_t row = reference.find("\n| `RC_", table); row < tableEnd; row = reference.find("\n| `RC_", row + 1)) {
        const std::string line = reference.substr(row + 1, reference.find('\n', row + 1) - row - 1);
        const std::string name = Between(line, 0, "`", "`");
        const std::string answered = Between(line, 0, "the application answered \"", "\"");
        if (!answered.empty()) mapping.reasons[answered] = name;
        if (line.find("the application reported that the operation failed") != std::string::npos) {
            mapping.reasonOfFailedOperation = name;
        }
        if (line.find("any other failure") != std::string::npos) mapping.reasonOfEverythingElse = name;
    }
    return mapping;
}

// The result of a command that the application answered with this error token.
CommandResult AnsweredWith(const wchar_t* token) {
    return AutomationMessage(std::wstring(L"RESPONSE:KovaResponseMajor=ERROR,KovaResponseMinor=") + token).GetError();
}

class ResultMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        mapping_ = ReadMapping(ReadReference());
        ASSERT_FALSE(mapping_.returns.empty()) << "the reference names no mapped result";
        ASSERT_FALSE(mapping_.reasons.empty()) << "the reference's reason table names no answer";
        ASSERT_FALSE(mapping_.returnOfEverythingElse.empty());
        ASSERT_FALSE(mapping_.reasonOfEverythingElse.empty());
    }

    // The mapped codes of `result` by their names in kova_client.h's table, each with a meaning.
    void ExpectMapping(CommandResult result, const std::string& returnName, const std::string& reasonName) {
        const kova::CodeInfo* returned = kova::DescribeReturnCode(static_cast<HRESULT>(ReturnFromResult(result)));
        ASSERT_NE(nullptr, returned) << "not a code of the public table";
        EXPECT_EQ(returnName, Narrow(returned->name));
        EXPECT_NE(L"", std::wstring(returned->meaning));
        const kova::CodeInfo* reason = kova::DescribeReason(static_cast<long>(ReasonFromResult(result)));
        ASSERT_NE(nullptr, reason) << "not a reason of the public table";
        EXPECT_EQ(reasonName, Narrow(reason->name));
        EXPECT_NE(L"", std::wstring(reason->meaning));
    }

    // The reference's reason for an answer, "any other failure" when it names none.
    std::string ReasonOf(const std::string& words) const {
        const auto found = mapping_.reasons.find(words);
        return found == mapping_.reasons.end() ? mapping_.reasonOfEverythingElse : found->second;
    }

    ReferenceMapping mapping_;
};

// Every answer the reference names, with the error token the application writes for it.
TEST_F(ResultMappingTest, EachAnswerOfTheApplicationGivesTheCodesTheReferenceNames) {
    const struct {
        const wchar_t* token;
        const char* words;
    } answers[] = {
        {L"NOTINITIALIZED", "not initialised"},
        {L"ALREADYSTARTED", "already started"},
        {L"CONNECTIONALREADYESTABLISHED", "connection already established"},
        {L"CLIENTNOTCONNECTED", "client not connected"},
        {L"ADAPTERNOTFOUND", "adapter not found"},
        {L"SCANCURRENTLYINPROGRESS", "scan in progress"},
        {L"UNABLETOSTARTSCAN", "unable to start scan"},
        {L"NODEFAULTADAPTER", "no default adapter"},
    };
    EXPECT_EQ(std::size(answers), mapping_.returns.size()) << "the reference names an answer this test does not know";
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.words);
        const auto named = mapping_.returns.find(answer.words);
        ASSERT_NE(mapping_.returns.end(), named) << "the reference does not name this answer";
        ExpectMapping(AnsweredWith(answer.token), named->second, ReasonOf(answer.words));
    }
}

TEST_F(ResultMappingTest, AFailedOperationIsTheApplicationsError) {
    ASSERT_FALSE(mapping_.returnOfFailedOperation.empty());
    ASSERT_FALSE(mapping_.reasonOfFailedOperation.empty());
    ExpectMapping(CR_OPERATION_FAILED, mapping_.returnOfFailedOperation, mapping_.reasonOfFailedOperation);
}

// "Everything else": no answer, no pipe, an answer that cannot be read, an error token without
// a code of its own, and values outside every table.
TEST_F(ResultMappingTest, EverythingElseIsAnInternalError) {
    const struct {
        const char* what;
        CommandResult result;
    } cases[] = {
        {"no answer", CR_NO_RESPONSE},
        {"no pipe", CR_PIPE_UNAVAILABLE},
        {"no started session", CR_NOT_STARTED},
        {"an unknown command", AnsweredWith(L"INVALIDCOMMAND")},
        {"an unknown client", AnsweredWith(L"CLIENTNOTFOUND")},
        {"an unknown error", AnsweredWith(L"UNKNOWNERROR")},
        {"a token nobody knows", AnsweredWith(L"NOSUCHTOKEN")},
        {"an unused value", 11},
        {"another unused value", 15},
        {"a negative value", -1},
        {"a large value", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectMapping(c.result, mapping_.returnOfEverythingElse, mapping_.reasonOfEverythingElse);
    }
}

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
        std::wstring id = L"untouched";
        ASSERT_EQ(c.taken, CKovaExtensions::TakeNextAdapterId(rest, id)) << c.rest;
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
        text.Reset(::SysAllocStringLen(c.text, c.length));
        EXPECT_EQ(c.matches, IsClientWord(text.Get(), L"KovaSupported")) << c.text;
    }
    UniqueBstr dotted(L"\u0130d");  // a capital I with a dot is not the letter I
    EXPECT_FALSE(IsClientWord(dotted.Get(), L"id"));
    UniqueBstr empty(L"");
    EXPECT_TRUE(IsClientWord(nullptr, L""));
    EXPECT_TRUE(IsClientWord(empty.Get(), L""));
    EXPECT_FALSE(IsClientWord(nullptr, L"All"));
}

}  // namespace
