// The stand-in's chaos mode, driven through its session as the pipe server drives it: the
// decisions repeat for a seed, every action is reached, and each action shapes the answer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/kova_app/chaos.h"
#include "tools/kova_app/kova_session.h"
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

// The decisions logged for `count` requests of a started session.
std::vector<std::wstring> Decisions(const Scenario& scenario, int count) {
    std::vector<std::wstring> lines;
    KovaSession session(scenario);
    session.SetChaosLog([&](const std::wstring& line) { lines.push_back(line); });
    for (int i = 0; i < count; ++i) session.OnRequest(i == 0 ? L"START:SessionId=7,Hidden=True" : L"STATUS:SessionId=7", 0);
    return lines;
}

std::wstring ActionOf(const std::wstring& line) {
    const size_t first = line.find(L' ');
    const size_t second = line.find(L' ', first + 1);
    const size_t third = line.find(L' ', second + 1);
    return line.substr(second + 1, third == std::wstring::npos ? std::wstring::npos : third - second - 1);
}

std::vector<KovaSession::Outgoing> Drain(KovaSession& session, uint64_t now) {
    std::vector<KovaSession::Outgoing> out;
    KovaSession::Outgoing message;
    while (session.TakeDue(now, &message)) out.push_back(message);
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
    void (*check)(const std::vector<KovaSession::Outgoing>& now, KovaSession& session);
};

class ChaosActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ChaosActionTest, ShapesTheAnswer) {
    const Scenario scenario = Parse(std::string(kAdapters) + "chaos.seed=5\nchaos.timeout_ms=1000\nchaos.actions=" +
                                    GetParam().action + "\n");
    KovaSession session(scenario);
    // START is shaped too, but the session is started all the same.
    session.OnRequest(L"START:SessionId=7,Hidden=True", 0);
    Drain(session, 100000);
    session.OnRequest(L"STATUS:SessionId=7", 200000);
    GetParam().check(Drain(session, 200000), session);
}

bool IsStatusResponse(const KovaSession::Outgoing& message) {
    return message.wire == KovaSession::Wire::Text &&
           message.text.rfind(L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,KovaStatusConnected=", 0) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ChaosActionTest,
    ::testing::Values(
        ActionCase{"correct", [](const auto& out, KovaSession&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_TRUE(IsStatusResponse(out[0]));
                   }},
        ActionCase{"wrong_type", [](const auto& out, KovaSession&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_NE(std::wstring::npos, out[0].text.find(L":SessionId="));
                       EXPECT_NE(0u, out[0].text.rfind(L"RESPONSE", 0));
                   }},
        ActionCase{"garbage", [](const auto& out, KovaSession&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_FALSE(out[0].text.empty());
                   }},
        ActionCase{"oversized", [](const auto& out, KovaSession&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_GT(out[0].text.size() * 2, 1024u);
                       EXPECT_EQ(0u, out[0].text.rfind(L"RESPONSE:", 0));
                   }},
        ActionCase{"odd_bytes", [](const auto& out, KovaSession&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_EQ(KovaSession::Wire::OddBytes, out[0].wire);
                   }},
        ActionCase{"two_responses", [](const auto& out, KovaSession&) {
                       ASSERT_EQ(2u, out.size());
                       EXPECT_TRUE(IsStatusResponse(out[0]));
                       EXPECT_EQ(out[0].text, out[1].text);
                   }},
        ActionCase{"foreign_response", [](const auto& out, KovaSession&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_FALSE(IsStatusResponse(out[0]));
                       EXPECT_EQ(0u, out[0].text.rfind(L"RESPONSE:KovaResponseMajor=", 0));
                   }},
        ActionCase{"error_token", [](const auto& out, KovaSession&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_EQ(std::wstring::npos, out[0].text.find(L"Major=SUCCESS"));
                   }},
        ActionCase{"notify_flood", [](const auto& out, KovaSession&) {
                       ASSERT_GE(out.size(), 2u);
                       EXPECT_TRUE(IsStatusResponse(out[0]));
                       for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(0u, out[i].text.rfind(L"NOTIFY_", 0));
                   }},
        ActionCase{"silent", [](const auto& out, KovaSession& session) {
                       EXPECT_TRUE(out.empty());
                       EXPECT_EQ(UINT64_MAX, session.NextDue());
                   }},
        ActionCase{"before_timeout", [](const auto& out, KovaSession& session) {
                       EXPECT_TRUE(out.empty());
                       EXPECT_EQ(200000u + 1000 - 300, session.NextDue());
                   }},
        ActionCase{"after_timeout", [](const auto& out, KovaSession& session) {
                       EXPECT_TRUE(out.empty());
                       EXPECT_EQ(200000u + 1000 + 300, session.NextDue());
                   }},
        ActionCase{"close_pipe", [](const auto& out, KovaSession&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_EQ(KovaSession::Wire::ClosePipe, out[0].wire);
                   }},
        ActionCase{"exit", [](const auto& out, KovaSession&) {
                       ASSERT_EQ(1u, out.size());
                       EXPECT_EQ(KovaSession::Wire::Exit, out[0].wire);
                   }}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.action); });

// A scan whose response is withheld still ends in the application, so the next scan is taken.
TEST(ChaosTest, WithheldNotificationsStillMoveTheApplicationOn) {
    // The session reads its scenario as it goes, so the test changes the action between requests.
    Scenario silent = Parse(std::string(kAdapters) + "chaos.seed=9\nchaos.actions=silent\n");
    KovaSession session(silent);
    session.OnRequest(L"START:SessionId=7,Hidden=True", 0);
    session.OnRequest(L"SCAN:SessionId=7", 10);
    EXPECT_TRUE(Drain(session, 1000).empty());
    silent.chaos.actions = {{ChaosAction::Correct, 1}};
    session.OnRequest(L"SCAN:SessionId=7", 2000);
    const auto out = Drain(session, 3000);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS", out[0].text);
}

}  // namespace
