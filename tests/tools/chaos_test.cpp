// The stand-in's chaos mode, driven through its connection state as the pipe server drives it: the
// decisions repeat for a seed, every action is reached, and each action shapes the answer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/kova_app/chaos.h"
#include "tools/kova_app/app_connection.h"
#include "tools/kova_app/scenario.h"

namespace {

const char kAdapters[] =
    "adapter=KOVA-7F3A-000001|Living Room TV|3.2.1|Available|AT_AUDIO_VIDEO|-42\n"
    "default_adapter=KOVA-7F3A-000001\n";

Scenario Parse(const std::string& text) {
    std::vector<std::wstring> warnings;
    Scenario scenario = ParseScenario(std::wstring(text.begin(), text.end()), &warnings);
    EXPECT_TRUE(warnings.empty()) << "first warning: " << std::string(warnings[0].begin(), warnings[0].end());
    return scenario;
}

// The decisions logged for `count` requests of a started connection.
std::vector<std::wstring> Decisions(const Scenario& scenario, int count) {
    std::vector<std::wstring> lines;
    AppConnection connection(scenario);
    connection.SetChaosLog([&](const std::wstring& line) { lines.push_back(line); });
    for (int i = 0; i < count; ++i) connection.OnRequest(i == 0 ? L"START:SessionId=7,Hidden=True" : L"STATUS:SessionId=7", 0);
    return lines;
}

std::wstring ActionOf(const std::wstring& line) {
    const size_t first = line.find(L' ');
    const size_t second = line.find(L' ', first + 1);
    const size_t third = line.find(L' ', second + 1);
    return line.substr(second + 1, third == std::wstring::npos ? std::wstring::npos : third - second - 1);
}

std::vector<AppConnection::Outgoing> Drain(AppConnection& connection, uint64_t now) {
    std::vector<AppConnection::Outgoing> out;
    AppConnection::Outgoing message;
    while (connection.TakeDue(now, &message)) out.push_back(message);
    return out;
}

TEST(ChaosTest, TheSameSeedRepeatsEveryDecisionAndAnotherSeedDoesNot) {
    const Scenario first = Parse(std::string(kAdapters) + "chaos.seed=42\n");
    const std::vector<std::wstring> once = Decisions(first, 300);
    ASSERT_EQ(300u, once.size());
    EXPECT_EQ(once, Decisions(first, 300));
    EXPECT_NE(once, Decisions(Parse(std::string(kAdapters) + "chaos.seed=43\n"), 300));
    EXPECT_EQ(L"1 START ", once[0].substr(0, 8));
    EXPECT_NE(std::wstring::npos, once[0].find(L" at=0")) << "the time the request was read";
}

TEST(ChaosTest, EveryActionIsReachedAndTheChosenOnesOnly) {
    std::set<std::wstring> all;
    for (const std::wstring& line : Decisions(Parse("chaos.seed=1\n"), 600)) all.insert(ActionOf(line));
    EXPECT_EQ(static_cast<size_t>(kChaosActionCount), all.size());

    std::set<std::wstring> chosen;
    for (const std::wstring& line : Decisions(Parse("chaos.seed=1\nchaos.actions=silent, garbage*3\n"), 200)) {
        chosen.insert(ActionOf(line));
    }
    EXPECT_EQ((std::set<std::wstring>{L"silent", L"garbage"}), chosen);
}

TEST(ChaosTest, BadChaosKeysAreWarningsAndLeaveTheModeOff) {
    for (const char* line : {"chaos.seed=x", "chaos.actions=correct,dance", "chaos.actions=silent*0",
                             "chaos.flood_max=10001", "chaos.tempo=3"}) {
        std::vector<std::wstring> warnings;
        const std::string text = std::string(line) + "\n";
        const Scenario scenario = ParseScenario(std::wstring(text.begin(), text.end()), &warnings);
        EXPECT_EQ(1u, warnings.size()) << line;
        EXPECT_FALSE(scenario.chaos.enabled) << line;
    }
}

// One STATUS after START, with the one action forced.
struct ActionCase {
    const char* action;
    void (*check)(const std::vector<AppConnection::Outgoing>& now, AppConnection& connection);
};

class ChaosActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ChaosActionTest, ShapesTheAnswer) {
    const Scenario scenario = Parse(std::string(kAdapters) + "chaos.seed=5\nchaos.timeout_ms=1000\nchaos.actions=" +
                                    GetParam().action + "\n");
    AppConnection connection(scenario);
    // START is shaped too, but the session is started all the same.
    connection.OnRequest(L"START:SessionId=7,Hidden=True", 0);
    Drain(connection, 100000);
    connection.OnRequest(L"STATUS:SessionId=7", 200000);
    GetParam().check(Drain(connection, 200000), connection);
}

bool IsStatusResponse(const AppConnection::Outgoing& message) {
    return message.wire == AppConnection::Wire::Text &&
           message.text.rfind(L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,KovaStatusConnected=", 0) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ChaosActionTest,
    ::testing::Values(
        ActionCase{"correct", [](const auto& out, AppConnection&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_TRUE(IsStatusResponse(out[0]));
                   }},
        ActionCase{"wrong_type", [](const auto& out, AppConnection&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_NE(std::wstring::npos, out[0].text.find(L":SessionId="));
                       EXPECT_NE(0u, out[0].text.rfind(L"RESPONSE", 0));
                   }},
        ActionCase{"garbage", [](const auto& out, AppConnection&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_FALSE(out[0].text.empty());
                   }},
        ActionCase{"oversized", [](const auto& out, AppConnection&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_GT(out[0].text.size() * 2, 1024u);
                       EXPECT_EQ(0u, out[0].text.rfind(L"RESPONSE:", 0));
                   }},
        ActionCase{"odd_bytes", [](const auto& out, AppConnection&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_EQ(AppConnection::Wire::OddBytes, out[0].wire);
                   }},
        ActionCase{"two_responses", [](const auto& out, AppConnection&) {
                       ASSERT_EQ(2u, out.size());
                       EXPECT_TRUE(IsStatusResponse(out[0]));
                       EXPECT_EQ(out[0].text, out[1].text);
                   }},
        ActionCase{"foreign_response", [](const auto& out, AppConnection&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_FALSE(IsStatusResponse(out[0]));
                       EXPECT_EQ(0u, out[0].text.rfind(L"RESPONSE:KovaResponseMajor=", 0));
                   }},
        ActionCase{"error_token", [](const auto& out, AppConnection&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_EQ(std::wstring::npos, out[0].text.find(L"Major=SUCCESS"));
                   }},
        ActionCase{"notify_flood", [](const auto& out, AppConnection&) {
                       ASSERT_GE(out.size(), 2u);
                       EXPECT_TRUE(IsStatusResponse(out[0]));
                       for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(0u, out[i].text.rfind(L"NOTIFY_", 0));
                   }},
        ActionCase{"silent", [](const auto& out, AppConnection& connection) {
                       EXPECT_TRUE(out.empty());
                       EXPECT_EQ(UINT64_MAX, connection.NextDue());
                   }},
        ActionCase{"before_timeout", [](const auto& out, AppConnection& connection) {
                       EXPECT_TRUE(out.empty());
                       EXPECT_EQ(200000u + 1000 - 300, connection.NextDue());
                   }},
        ActionCase{"after_timeout", [](const auto& out, AppConnection& connection) {
                       EXPECT_TRUE(out.empty());
                       EXPECT_EQ(200000u + 1000 + 300, connection.NextDue());
                   }},
        ActionCase{"close_pipe", [](const auto& out, AppConnection&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_EQ(AppConnection::Wire::ClosePipe, out[0].wire);
                   }},
        ActionCase{"exit", [](const auto& out, AppConnection&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_EQ(AppConnection::Wire::Exit, out[0].wire);
                   }}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.action); });

// A scan whose response is withheld still ends in the application, so the next scan is taken.
TEST(ChaosTest, WithheldNotificationsStillMoveTheApplicationOn) {
    // The connection reads its scenario as it goes, so the test changes the action between requests.
    Scenario silent = Parse(std::string(kAdapters) + "chaos.seed=9\nchaos.actions=silent\n");
    AppConnection connection(silent);
    connection.OnRequest(L"START:SessionId=7,Hidden=True", 0);
    connection.OnRequest(L"SCAN:SessionId=7", 10);
    EXPECT_TRUE(Drain(connection, 1000).empty());
    silent.chaos.actions = {{ChaosAction::Correct, 1}};
    connection.OnRequest(L"SCAN:SessionId=7", 2000);
    const auto out = Drain(connection, 3000);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS", out[0].text);
}

}  // namespace
