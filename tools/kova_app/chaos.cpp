#include "tools/kova_app/chaos.h"

#include "base/ascii_case.h"

namespace {

const wchar_t* const kActionNames[kChaosActionCount] = {
    L"correct",       L"wrong_type",       L"garbage",        L"oversized",      L"odd_bytes",
    L"two_responses", L"foreign_response", L"error_token",    L"notify_flood",   L"silent",
    L"before_timeout", L"after_timeout",   L"close_pipe",     L"exit",
};

// Bounds that keep a scenario from asking for more than a test can use.
const uint64_t kMaxMilliseconds = 86400000;
const uint64_t kMaxWeight = 1000000;
const uint64_t kMaxFlood = 10000;

std::wstring Trim(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return std::wstring();
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

bool ParseNumber(const std::wstring& text, uint64_t max, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t number = 0;
    for (wchar_t ch : text) {
        if (ch < L'0' || ch > L'9') return false;
        const uint64_t digit = static_cast<uint64_t>(ch - L'0');
        if (number > (max - digit) / 10) return false;
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

bool ParseActions(const std::wstring& value, ChaosSettings* settings, std::wstring* warning) {
    std::vector<std::pair<ChaosAction, uint32_t>> actions;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(L',', start);
        const std::wstring item = Trim(value.substr(start, comma == std::wstring::npos ? comma : comma - start));
        // name or name*weight; "all" stands for every action
        const size_t star = item.find(L'*');
        const std::wstring name = Trim(item.substr(0, star));
        uint64_t weight = 1;
        if (star != std::wstring::npos && (!ParseNumber(Trim(item.substr(star + 1)), kMaxWeight, &weight) || weight == 0)) {
            *warning = L"not a weight: " + item;
            return false;
        }
        ChaosAction action;
        if (name == L"all") {
            for (int i = 0; i < kChaosActionCount; ++i) {
                actions.emplace_back(static_cast<ChaosAction>(i), static_cast<uint32_t>(weight));
            }
        } else if (ChaosActionFromName(name, &action)) {
            actions.emplace_back(action, static_cast<uint32_t>(weight));
        } else {
            *warning = L"not a chaos action: " + name;
            return false;
        }
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }
    settings->actions = std::move(actions);
    return true;
}

}  // namespace

const wchar_t* ChaosActionName(ChaosAction action) {
    const int index = static_cast<int>(action);
    return index >= 0 && index < kChaosActionCount ? kActionNames[index] : L"?";
}

bool ChaosActionFromName(const std::wstring& name, ChaosAction* action) {
    for (int i = 0; i < kChaosActionCount; ++i) {
        if (EqualsIgnoringAsciiCase(name, kActionNames[i])) {
            *action = static_cast<ChaosAction>(i);
            return true;
        }
    }
    return false;
}

uint32_t ChaosSettings::TimeoutFor(const std::wstring& word) const {
    const auto found = timeouts.find(word);
    return found == timeouts.end() ? timeoutMs : found->second;
}

bool ReadChaosKey(const std::wstring& name, const std::wstring& value, ChaosSettings* settings,
                  std::wstring* warning) {
    uint64_t number = 0;
    const size_t dot = name.find(L'.');
    const std::wstring base = name.substr(0, dot);
    if (base == L"seed" && dot == std::wstring::npos) {
        if (!ParseNumber(value, UINT64_MAX, &number)) {
            *warning = L"not a seed: " + value;
            return false;
        }
        settings->enabled = true;
        settings->seed = number;
        return true;
    }
    if (base == L"actions" && dot == std::wstring::npos) return ParseActions(value, settings, warning);
    if (base == L"log" && dot == std::wstring::npos) {
        settings->logPath = value;
        return true;
    }
    if (base == L"timeout_ms" || base == L"margin_ms" || base == L"flood_max") {
        const uint64_t max = base == L"flood_max" ? kMaxFlood : kMaxMilliseconds;
        if (!ParseNumber(value, max, &number)) {
            *warning = L"not a number: " + value;
            return false;
        }
        if (base == L"timeout_ms" && dot != std::wstring::npos) {
            settings->timeouts[UpperAsciiLetters(name.substr(dot + 1))] = static_cast<uint32_t>(number);
            return true;
        }
        if (dot != std::wstring::npos) {
            *warning = L"unknown key: chaos." + name;
            return false;
        }
        if (base == L"timeout_ms") settings->timeoutMs = static_cast<uint32_t>(number);
        else if (base == L"margin_ms") settings->marginMs = static_cast<uint32_t>(number);
        else settings->floodMax = static_cast<uint32_t>(number);
        return true;
    }
    *warning = L"unknown key: chaos." + name;
    return false;
}

uint64_t ChaosRandom::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t ChaosRandom::Below(uint32_t bound) { return bound == 0 ? 0 : static_cast<uint32_t>(Next() % bound); }

ChaosDecision DecideChaos(const ChaosSettings& settings, uint64_t requestNumber) {
    // One generator per request, mixed from both numbers, so a decision does not depend on how
    // many numbers earlier decisions drew.
    ChaosRandom mixer(settings.seed ^ (requestNumber * 0xD1B54A32D192ED03ull));
    ChaosRandom random(mixer.Next());
    uint64_t total = 0;
    for (const auto& entry : settings.actions) total += entry.second;
    ChaosAction action = ChaosAction::Correct;
    if (settings.actions.empty()) {
        action = static_cast<ChaosAction>(random.Below(kChaosActionCount));
    } else {
        uint64_t pick = random.Next() % total;
        for (const auto& entry : settings.actions) {
            if (pick < entry.second) {
                action = entry.first;
                break;
            }
            pick -= entry.second;
        }
    }
    return ChaosDecision{action, random};
}
