// The chaos mode's part of the connection: reshapes the answer planned for one request as the
// decision for that request says, and logs the decision.
#include <algorithm>
#include <vector>

#include "tools/kova_app/app_connection.h"

namespace {

const wchar_t* const kRequestWords[] = {L"START",          L"STATUS",  L"SCAN",       L"GETADAPTERLIST",
                                        L"GETADAPTERINFO", L"CONNECT", L"DISCONNECT", L"SHUTDOWN"};
const wchar_t* const kMinorTokens[] = {L"SUCCESS",         L"0",
                                       L"ALREADYSTARTED",  L"INVALIDCOMMAND",
                                       L"UNKNOWNERROR",    L"CLIENTNOTFOUND",
                                       L"CONNECTIONALREADYESTABLISHED", L"CLIENTNOTCONNECTED",
                                       L"ADAPTERNOTFOUND", L"NOTINITIALIZED",
                                       L"SCANCURRENTLYINPROGRESS",      L"UNABLETOSTARTSCAN",
                                       L"NODEFAULTADAPTER"};
const wchar_t* const kMajorTokens[] = {L"ERROR", L"FATAL", L"WARNING", L"error", L"BUSY"};

template <typename T, size_t N>
const T& Pick(ChaosRandom& random, const T (&items)[N]) {
    return items[random.Below(static_cast<uint32_t>(N))];
}

std::wstring Number(uint64_t value) { return std::to_wstring(value); }

std::wstring RandomToken(ChaosRandom& random, uint32_t maxLength) {
    static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    std::wstring token;
    const uint32_t length = 1 + random.Below(maxLength);
    for (uint32_t i = 0; i < length; ++i) token += kLetters[random.Below(sizeof(kLetters) / sizeof(wchar_t) - 1)];
    return token;
}

// Anything at all, separators and non-ASCII units included; never empty.
std::wstring Garbage(ChaosRandom& random) {
    static const wchar_t kUnits[] = L"RESPONSE:NOTIFY_=,;:= \t\r\nKovaResponseMajor\x00e9\x4e2d\xfffd\x0001";
    std::wstring text;
    const uint32_t length = 1 + random.Below(200);
    for (uint32_t i = 0; i < length; ++i) text += kUnits[random.Below(sizeof(kUnits) / sizeof(wchar_t) - 1)];
    return text;
}

std::wstring AdapterLikeId(ChaosRandom& random) { return L"KOVA-CHAOS-" + RandomToken(random, 8); }

// One notification of a flood: unknown kinds, and the known ones with no request behind them.
std::wstring FloodNotification(ChaosRandom& random) {
    switch (random.Below(7)) {
    case 0:
        return L"NOTIFY_KOVA" + RandomToken(random, 12);
    case 1:
        return L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=" + AdapterLikeId(random);
    case 2:
        return L"NOTIFY_KOVACONNECTED:AdapterId=" + AdapterLikeId(random);
    case 3:
        return L"NOTIFY_KOVADISCONNECTED:AdapterId=" + AdapterLikeId(random);
    case 4:
        return L"NOTIFY_KOVACONNECTIONFAILED:AdapterId=" + AdapterLikeId(random);
    case 5:
        return L"NOTIFY_KOVAADAPTERDISCOVERED";
    default:
        return L"NOTIFY_:" + RandomToken(random, 20) + L"=" + RandomToken(random, 20);
    }
}

std::wstring Success(const std::wstring& more) { return L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS" + more; }

// A well-formed RESPONSE that answers some other request.
std::wstring ForeignResponse(ChaosRandom& random) {
    switch (random.Below(5)) {
    case 0:
        return Success(L",KovaStatusConnected=true,KovaConnectedAdapterId=" + AdapterLikeId(random) +
                       L",KovaMessageVersion=v9.9,KovaClientConnected=false");
    case 1:
        return Success(L",AdapterIds=" + AdapterLikeId(random) + L";" + AdapterLikeId(random));
    case 2:
        return Success(L",Value=" + RandomToken(random, 30));
    case 3:
        return L"RESPONSE:KovaResponseMajor=ERROR,KovaResponseMinor=" + std::wstring(Pick(random, kMinorTokens));
    default:
        return Success(L"");
    }
}

}  // namespace

void AppConnection::ApplyChaos(uint64_t firstPlanned, const std::wstring& word, uint64_t now, uint64_t due) {
    const ChaosSettings& chaos = scenario_.chaos;
    ChaosDecision decision = DecideChaos(chaos, requestNumber_);
    ChaosRandom& random = decision.random;

    // What the request's answer planned, in planning order: the response comes first.
    std::vector<decltype(plan_)::iterator> mine;
    for (auto it = plan_.begin(); it != plan_.end(); ++it) {
        if (it->first.second >= firstPlanned) mine.push_back(it);
    }
    std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a->first.second < b->first.second; });
    const uint64_t responseDue = mine.empty() ? due : mine.front()->first.first;
    auto response = [&]() -> Planned& {
        if (mine.empty()) mine.push_back(plan_.emplace(std::make_pair(due, sequence_++), Planned(Success(L""))).first);
        return mine.front()->second;
    };
    // Keeps what the withheld messages do to the state, without sending them.
    auto withholdFrom = [&](size_t first) {
        for (size_t i = first; i < mine.size(); ++i) mine[i]->second.send = false;
    };

    std::wstring detail;
    switch (decision.action) {
    case ChaosAction::Correct:
        break;
    case ChaosAction::WrongType:
        response().text = std::wstring(Pick(random, kRequestWords)) + L":SessionId=" + Number(random.Below(100000));
        withholdFrom(1);
        break;
    case ChaosAction::Garbage:
        response().text = Garbage(random);
        detail = Number(response().text.size());
        withholdFrom(1);
        break;
    case ChaosAction::Oversized: {
        Planned& item = response();
        item.text += L",Pad=" + std::wstring(513 + random.Below(1500), L'p');
        item.bounded = false;
        detail = Number(item.text.size());
        withholdFrom(1);
        break;
    }
    case ChaosAction::OddBytes:
        response().wire = Wire::OddBytes;
        withholdFrom(1);
        break;
    case ChaosAction::TwoResponses: {
        Planned twice(response().text);
        Plan(responseDue, twice);
        break;
    }
    case ChaosAction::ForeignResponse:
        response().text = ForeignResponse(random);
        break;
    case ChaosAction::ErrorToken: {
        const std::wstring minor = random.Below(2) == 0 ? std::wstring(Pick(random, kMinorTokens)) : RandomToken(random, 24);
        response().text =
            L"RESPONSE:KovaResponseMajor=" + std::wstring(Pick(random, kMajorTokens)) + L",KovaResponseMinor=" + minor;
        detail = minor;
        withholdFrom(1);
        break;
    }
    case ChaosAction::NotifyFlood: {
        const uint32_t count = 1 + random.Below(chaos.floodMax);
        for (uint32_t i = 0; i < count; ++i) Plan(responseDue, Planned(FloodNotification(random)));
        detail = Number(count);
        break;
    }
    case ChaosAction::Silent:
        withholdFrom(0);
        break;
    case ChaosAction::BeforeTimeout:
    case ChaosAction::AfterTimeout: {
        const uint64_t timeout = chaos.TimeoutFor(word);
        const uint64_t shift = decision.action == ChaosAction::AfterTimeout
                                   ? timeout + chaos.marginMs
                                   : (timeout > chaos.marginMs ? timeout - chaos.marginMs : 0);
        std::vector<std::pair<uint64_t, Planned>> moved;
        for (auto it : mine) {
            moved.emplace_back(it->first.first + shift, std::move(it->second));
            plan_.erase(it);
        }
        for (auto& entry : moved) Plan(entry.first, std::move(entry.second));
        detail = Number(shift);
        break;
    }
    case ChaosAction::ClosePipe:
    case ChaosAction::Exit: {
        for (auto it : mine) plan_.erase(it);
        Planned end{L""};
        end.wire = decision.action == ChaosAction::ClosePipe ? Wire::ClosePipe : Wire::Exit;
        Plan(due, end);
        break;
    }
    }

    if (chaosLog_) {
        std::wstring line = Number(requestNumber_) + L" " + word + L" " + ChaosActionName(decision.action) + L" at=" +
                            Number(now);
        if (!detail.empty()) line += L" " + detail;
        chaosLog_(line);
    }
}
