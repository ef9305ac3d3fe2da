// The message codec seen from both ends of the pipe: texts the application may send, and the
// texts the component writes for the messages it builds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "automation/automation_message.h"

namespace {

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;

struct ReceivedCase {
    const wchar_t* text;
    bool valid;
    MessageType type;
    // Checked only where the case says so (-1: not checked).
    int severity;
    int error;
    int notification;
    Fields fields;
};

std::ostream& operator<<(std::ostream& out, const ReceivedCase& c) {
    std::string narrow;
    for (const wchar_t* p = c.text; *p; ++p) narrow += static_cast<char>(*p);
    return out << '"' << narrow << '"';
}

class ReceivedTextTest : public ::testing::TestWithParam<ReceivedCase> {};

TEST_P(ReceivedTextTest, ParsesAsExpected) {
    const ReceivedCase& c = GetParam();
    AutomationMessage message{std::wstring(c.text)};
    EXPECT_EQ(c.valid, message.IsValid());
    EXPECT_EQ(c.type, message.GetType());
    if (c.severity >= 0) {
        EXPECT_EQ(c.severity, message.GetSeverity());
    }
    if (c.error >= 0) {
        EXPECT_EQ(c.error, message.GetError());
    }
    if (c.notification >= 0) {
        EXPECT_EQ(c.notification, message.GetNotification());
    }
    EXPECT_EQ(c.fields, message.Fields());
}

const int kAny = -1;

INSTANTIATE_TEST_SUITE_P(
    Codec, ReceivedTextTest,
    ::testing::Values(
        ReceivedCase{L"RESPONSE:KovaResponseMajor=success,KovaResponseMinor=0", true, MT_RESPONSE, SEV_SUCCESS,
                     RE_SUCCESS, kAny, {}},
        // Word and tokens in any case, status fields in any order.
        ReceivedCase{L"response:KovaResponseMinor=clientnotfound,KovaResponseMajor=Error,Extra=x", true,
                     MT_RESPONSE, SEV_ERROR, RE_CLIENT_NOT_FOUND, kAny, {{L"Extra", L"x"}}},
        ReceivedCase{L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,", true, MT_RESPONSE,
                     SEV_SUCCESS, RE_SUCCESS, kAny, {}},
        ReceivedCase{L"RESPONSE:KovaResponseMajor=BUSY,KovaResponseMinor=OOPS", true, MT_RESPONSE, SEV_UNKNOWN,
                     RE_UNRECOGNIZED, kAny, {}},
        // An empty field stops the loop before the minor field; what was read stays.
        ReceivedCase{L"RESPONSE:KovaResponseMajor=SUCCESS,,KovaResponseMinor=SUCCESS", false, MT_RESPONSE,
                     SEV_SUCCESS, kAny, kAny, {}},
        ReceivedCase{L"RESPONSE:KovaResponseMajor=SUCCESS,Note,KovaResponseMinor=SUCCESS", false, MT_RESPONSE,
                     SEV_SUCCESS, kAny, kAny, {}},
        ReceivedCase{L"RESPONSE", false, MT_RESPONSE, kAny, kAny, kAny, {}},
        ReceivedCase{L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,Path=C:\\x=1", true,
                     MT_RESPONSE, SEV_SUCCESS, RE_SUCCESS, kAny, {{L"Path", L"C:\\x=1"}}},
        ReceivedCase{L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,K=1,K=2", true, MT_RESPONSE,
                     SEV_SUCCESS, RE_SUCCESS, kAny, {{L"K", L"2"}}},
        // A status field that comes twice takes its last value.
        ReceivedCase{L"RESPONSE:KovaResponseMajor=ERROR,KovaResponseMinor=SUCCESS,KovaResponseMajor=WARNING", true,
                     MT_RESPONSE, SEV_WARNING, RE_SUCCESS, kAny, {}},
        // Status keys are exact: another case or a leading blank makes an ordinary field.
        ReceivedCase{L"RESPONSE:kovaresponsemajor=SUCCESS,KovaResponseMinor=SUCCESS", false, MT_RESPONSE, kAny,
                     RE_SUCCESS, kAny, {{L"kovaresponsemajor", L"SUCCESS"}}},
        ReceivedCase{L"RESPONSE:KovaResponseMajor=SUCCESS, KovaResponseMinor=SUCCESS", false, MT_RESPONSE,
                     SEV_SUCCESS, kAny, kAny, {{L" KovaResponseMinor", L"SUCCESS"}}},
        ReceivedCase{L"RESPONSE:KOVARESPONSEMAJOR=ERROR,KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS", true,
                     MT_RESPONSE, SEV_SUCCESS, RE_SUCCESS, kAny, {{L"KOVARESPONSEMAJOR", L"ERROR"}}},
        // Only a to z are folded: a blank in a token is part of it.
        ReceivedCase{L"RESPONSE:KovaResponseMajor=SUCCESS ,KovaResponseMinor=success", true, MT_RESPONSE,
                     SEV_UNKNOWN, RE_SUCCESS, kAny, {}},
        ReceivedCase{L"notify_kovascancomplete", true, MT_NOTIFY, kAny, kAny, NK_SCAN_COMPLETE, {}},
        ReceivedCase{L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=A1", true, MT_NOTIFY, kAny, kAny,
                     NK_ADAPTER_DISCOVERED, {{L"AdapterId", L"A1"}}},
        ReceivedCase{L"NOTIFY_KOVADISCONNECTED:AdapterId=A1,ReasonCode=Dropped,Tail", true, MT_NOTIFY, kAny, kAny,
                     NK_DISCONNECTED, {{L"AdapterId", L"A1"}, {L"ReasonCode", L"Dropped"}}},
        ReceivedCase{L"NOTIFY_:AdapterId=A1", false, MT_NOTIFY, kAny, kAny, NK_UNKNOWN, {}},
        ReceivedCase{L"NOTIFY_KOVASOMETHINGNEW:AdapterId=A1", false, MT_NOTIFY, kAny, kAny, NK_UNKNOWN, {}},
        ReceivedCase{L"STATUS:SessionId=7", false, MT_STATUS, kAny, kAny, kAny, {}},
        ReceivedCase{L"NOTIFY", false, MT_UNKNOWN, kAny, kAny, kAny, {}},
        ReceivedCase{L"", false, MT_UNKNOWN, kAny, kAny, kAny, {}}));

struct ErrorTokenCase {
    const wchar_t* token;
    ResponseError error;
};

TEST(CodecTest, EveryErrorTokenMapsToItsValueInAnyCase) {
    const ErrorTokenCase cases[] = {
        {L"SUCCESS", RE_SUCCESS},
        {L"0", RE_SUCCESS},
        {L"AlreadyStarted", RE_ALREADY_STARTED},
        {L"invalidcommand", RE_INVALID_COMMAND},
        {L"UNKNOWNERROR", RE_UNKNOWN_ERROR},
        {L"CLIENTNOTFOUND", RE_CLIENT_NOT_FOUND},
        {L"ConnectionAlreadyEstablished", RE_CONNECTION_ALREADY_ESTABLISHED},
        {L"CLIENTNOTCONNECTED", RE_CLIENT_NOT_CONNECTED},
        {L"ADAPTERNOTFOUND", RE_ADAPTER_NOT_FOUND},
        {L"NOTINITIALIZED", RE_NOT_INITIALIZED},
        {L"SCANCURRENTLYINPROGRESS", RE_SCAN_IN_PROGRESS},
        {L"UNABLETOSTARTSCAN", RE_UNABLE_TO_START_SCAN},
        {L"NODEFAULTADAPTER", RE_NO_DEFAULT_ADAPTER},
        {L"11", RE_UNRECOGNIZED},
        {L"", RE_UNRECOGNIZED},
    };
    for (const ErrorTokenCase& c : cases) {
        AutomationMessage message(std::wstring(L"RESPONSE:KovaResponseMajor=ERROR,KovaResponseMinor=") + c.token);
        EXPECT_TRUE(message.IsValid());
        EXPECT_EQ(c.error, message.GetError()) << static_cast<int>(c.error);
    }
}

TEST(CodecTest, EveryNotificationWordAndSeverityTokenIsRecognised) {
    const std::pair<const wchar_t*, NotificationKind> words[] = {
        {L"NOTIFY_KOVAAPPLICATIONSTARTED", NK_APPLICATION_STARTED},
        {L"Notify_KovaUnableToStart", NK_UNABLE_TO_START},
        {L"NOTIFY_KOVAADAPTERDISCOVERED", NK_ADAPTER_DISCOVERED},
        {L"NOTIFY_KOVASCANCOMPLETE", NK_SCAN_COMPLETE},
        {L"NOTIFY_KOVACONNECTED", NK_CONNECTED},
        {L"NOTIFY_KOVACONNECTIONFAILED", NK_CONNECTION_FAILED},
        {L"NOTIFY_KOVADISCONNECTED", NK_DISCONNECTED},
    };
    for (const auto& word : words) {
        AutomationMessage message{std::wstring(word.first) + L":ReasonCode=Success"};
        EXPECT_TRUE(message.IsValid());
        EXPECT_EQ(word.second, message.GetNotification());
        EXPECT_EQ(L"Success", message.GetField(L"ReasonCode"));
    }
    const std::pair<const wchar_t*, ResponseSeverity> tokens[] = {
        {L"success", SEV_SUCCESS}, {L"Warning", SEV_WARNING}, {L"ERROR", SEV_ERROR}, {L"fatal", SEV_FATAL}};
    for (const auto& token : tokens) {
        AutomationMessage message(std::wstring(L"RESPONSE:KovaResponseMinor=0,KovaResponseMajor=") + token.first);
        EXPECT_EQ(token.second, message.GetSeverity());
    }
}

TEST(CodecTest, RequestWordsFromTheApplicationKeepTheirTypeButAreInvalid) {
    const std::pair<const wchar_t*, MessageType> words[] = {
        {L"start:", MT_START},        {L"STATUS", MT_STATUS},
        {L"SCAN:", MT_SCAN},          {L"GetAdapterList:", MT_GET_ADAPTER_LIST},
        {L"GETADAPTERINFO:", MT_GET_ADAPTER_INFO}, {L"CONNECT:", MT_CONNECT},
        {L"DISCONNECT:", MT_DISCONNECT}, {L"SHUTDOWN:", MT_SHUTDOWN},
    };
    for (const auto& word : words) {
        AutomationMessage message{std::wstring(word.first)};
        EXPECT_FALSE(message.IsValid());
        EXPECT_EQ(word.second, message.GetType());
    }
}

struct WrittenCase {
    MessageType type;
    Fields fields;
    const wchar_t* text;
};

TEST(CodecTest, BuiltMessagesWriteTheirWireText) {
    const WrittenCase cases[] = {
        {MT_STATUS, {{L"SessionId", L"1234"}}, L"STATUS:SessionId=1234"},
        {MT_SHUTDOWN, {}, L"SHUTDOWN:"},
        {MT_CONNECT, {{L"SessionId", L"1234"}, {L"AdapterId", L""}}, L"CONNECT:SessionId=1234,AdapterId="},
        {MT_SCAN, {{L"Note", L"a,b"}}, L"SCAN:Note=a"},
        {MT_SCAN, {{L"a,b", L"c"}}, L"SCAN:a=c"},
        {MT_SCAN, {{L"", L"v"}}, L"SCAN:"},
        {MT_SCAN, {{L"", L"v"}, {L"K", L"1"}, {L"", L"w"}}, L"SCAN:K=1"},
        {MT_START, {{L"SessionId", L"9"}, {L"Hidden", L"True"}}, L"START:SessionId=9,Hidden=True"},
        {MT_GET_ADAPTER_LIST, {}, L"GETADAPTERLIST:"},
        {MT_GET_ADAPTER_INFO, {}, L"GETADAPTERINFO:"},
        {MT_DISCONNECT, {}, L"DISCONNECT:"},
        {MT_RESPONSE, {}, L"RESPONSE:"},
        {MT_NOTIFY, {}, L"NOTIFY_:"},
        {static_cast<MessageType>(2), {{L"K", L"v"}}, L""},
        {MT_UNKNOWN, {{L"K", L"v"}}, L""},
        {static_cast<MessageType>(12), {}, L""},
        {static_cast<MessageType>(-1), {}, L""},
    };
    for (const WrittenCase& c : cases) {
        AutomationMessage message(c.type);
        EXPECT_TRUE(message.IsValid());
        for (const auto& field : c.fields) message.SetField(field.first, field.second);
        EXPECT_EQ(c.text, message.Serialize()) << "type " << static_cast<int>(c.type);
    }
}

TEST(CodecTest, SetFieldKeepsOneEntryPerKeyInFirstInsertionOrder) {
    AutomationMessage message(MT_CONNECT);
    message.SetField(L"SessionId", L"1");
    message.SetField(L"AdapterId", L"A");
    message.SetField(L"SessionId", L"2");
    message.SetField(L"sessionid", L"3");
    EXPECT_EQ((Fields{{L"SessionId", L"2"}, {L"AdapterId", L"A"}, {L"sessionid", L"3"}}), message.Fields());
    EXPECT_EQ(L"2", message.GetField(L"SessionId"));
    EXPECT_EQ(L"", message.GetField(L"Missing"));
    EXPECT_EQ(L"CONNECT:SessionId=2,AdapterId=A,sessionid=3", message.Serialize());
}

}  // namespace
