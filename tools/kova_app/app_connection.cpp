#include "tools/kova_app/app_connection.h"

#include <utility>
#include <vector>

#include "base/ascii_case.h"

namespace {

using Fields = std::map<std::wstring, std::wstring>;

// A request's word and its key=value fields, read by the same rules as the component's reader:
// the fields end at the end of the text, an empty field or a field without "=". A key that
// repeats takes its last value.
void ParseRequest(const std::wstring& text, std::wstring* word, Fields* fields) {
    const size_t colon = text.find(L':');
    *word = text.substr(0, colon);
    if (colon == std::wstring::npos) return;
    size_t start = colon + 1;
    while (start < text.size()) {
        const size_t comma = text.find(L',', start);
        const size_t end = comma == std::wstring::npos ? text.size() : comma;
        const size_t equals = text.find(L'=', start);
        if (end == start || equals == std::wstring::npos || equals >= end) return;
        (*fields)[text.substr(start, equals - start)] = text.substr(equals + 1, end - equals - 1);
        if (comma == std::wstring::npos) return;
        start = comma + 1;
    }
}

std::wstring FieldOf(const Fields& fields, const wchar_t* key) {
    const auto found = fields.find(key);
    return found == fields.end() ? std::wstring() : found->second;
}

std::wstring Response(const std::wstring& major, const std::wstring& minor, const std::wstring& more = L"") {
    return L"RESPONSE:KovaResponseMajor=" + major + L",KovaResponseMinor=" + minor + more;
}

std::wstring Success(const std::wstring& more = L"") { return Response(L"SUCCESS", L"SUCCESS", more); }

std::wstring Failure(const wchar_t* minor) { return Response(L"ERROR", minor); }

std::wstring WithAdapter(const wchar_t* word, const std::wstring& id) { return std::wstring(word) + L":AdapterId=" + id; }

bool IsKnownWord(const std::wstring& word) {
    static const wchar_t* const kWords[] = {L"START",          L"STATUS",  L"SCAN",       L"GETADAPTERLIST",
                                            L"GETADAPTERINFO", L"CONNECT", L"DISCONNECT", L"SHUTDOWN"};
    for (const wchar_t* known : kWords) {
        if (word == known) return true;
    }
    return false;
}

}  // namespace

uint64_t AppConnection::Plan(uint64_t due, Planned item) {
    if (item.bounded && item.text.size() > kMaxMessageLength) item.text.resize(kMaxMessageLength);
    plan_.emplace(std::make_pair(due, sequence_++), std::move(item));
    return due;
}

void AppConnection::OnRequest(const std::wstring& text, uint64_t now) {
    std::wstring word;
    Fields fields;
    ParseRequest(text, &word, &fields);
    const std::wstring upper = UpperAsciiLetters(word);
    const uint32_t count = ++requestCounts_[upper];
    ++requestNumber_;
    // A notification held back goes out as the next request arrives, before its answer; or,
    // waiting for a request of one word, right after that one's answer.
    const bool releases = !heldNotification_.empty() && (scenario_.lateUntil.empty() || scenario_.lateUntil == upper);
    std::wstring held;
    if (releases) held = std::exchange(heldNotification_, std::wstring());
    if (releases && scenario_.lateUntil.empty()) Plan(now, {std::move(held)});
    const uint64_t firstPlanned = sequence_;
    const uint64_t due = PlanAnswer(upper, fields, count, now);
    if (releases && !scenario_.lateUntil.empty()) {
        // Right after the answer: before this request's own notifications that fall due with it.
        std::vector<Planned> after;
        bool answer = true;
        for (auto it = plan_.lower_bound({due, firstPlanned}); it != plan_.end() && it->first.first == due;) {
            if (answer) {
                answer = false;
                ++it;
                continue;
            }
            after.push_back(std::move(it->second));
            it = plan_.erase(it);
        }
        Plan(due, {std::move(held)});
        for (Planned& item : after) Plan(due, std::move(item));
    }
    if (scenario_.chaos.enabled) ApplyChaos(firstPlanned, upper, now, due);
}

uint64_t AppConnection::PlanAnswer(const std::wstring& upper, const Fields& fields, uint32_t count, uint64_t now) {
    const auto nthDelay = scenario_.nthResponseDelays.find({upper, count});
    const auto delay = scenario_.responseDelays.find(upper);
    const uint64_t due = now + (nthDelay != scenario_.nthResponseDelays.end() ? nthDelay->second
                                : delay != scenario_.responseDelays.end()   ? delay->second
                                                                            : scenario_.responseDelayMs);
    if (scenario_.noResponse.count(upper) != 0) return due;

    const auto nth = scenario_.nthErrors.find({upper, count});
    if (nth != scenario_.nthErrors.end()) {
        Plan(due, {Response(nth->second.major, nth->second.minor)});
        return due;
    }
    const auto every = scenario_.errors.find(upper);
    if (every != scenario_.errors.end()) {
        Plan(due, {Response(every->second.major, every->second.minor)});
        return due;
    }
    Reply(upper, fields, due);
    return due;
}

void AppConnection::Reply(const std::wstring& word, const Fields& fields, uint64_t due) {
    const uint64_t step = scenario_.notifyDelayMs;
    if (!IsKnownWord(word)) {
        Plan(due, {Failure(L"INVALIDCOMMAND")});
        return;
    }
    if (word == L"START") {
        if (started_) {
            Plan(due, {Failure(L"ALREADYSTARTED")});
            return;
        }
        clientProcessId_ = FieldOf(fields, L"SessionId");
        hidden_ = UpperAsciiLetters(FieldOf(fields, L"Hidden")) == L"TRUE";
        Plan(due, {Success()});
        if (scenario_.endAfterMs != 0) {
            Planned end{std::wstring()};
            end.wire = Wire::Exit;
            Plan(due + scenario_.endAfterMs, std::move(end));
        }
        switch (scenario_.start) {
        case StartOutcome::Started:
            started_ = true;
            Plan(due + step, {L"NOTIFY_KOVAAPPLICATIONSTARTED"});
            break;
        case StartOutcome::Unable:
            Plan(due + step, {L"NOTIFY_KOVAUNABLETOSTART"});
            break;
        case StartOutcome::Silent:
            // Started, but it never says so.
            started_ = true;
            break;
        }
        return;
    }
    if (!started_ && word != L"STATUS") {
        Plan(due, {Failure(L"NOTINITIALIZED")});
        return;
    }
    // STATUS may come before START, and then without a SessionId.
    const bool clientNamed = fields.count(L"SessionId") != 0;
    if ((word != L"STATUS" || (started_ && clientNamed)) && FieldOf(fields, L"SessionId") != clientProcessId_) {
        Plan(due, {Failure(L"CLIENTNOTFOUND")});
        return;
    }

    if (word == L"STATUS") {
        Plan(due, {Success(StatusFields())});
    } else if (word == L"SCAN") {
        if (scanning_) {
            Plan(due, {Failure(L"SCANCURRENTLYINPROGRESS")});
            return;
        }
        scanning_ = true;
        uint64_t at = Plan(due, {Success()});
        for (const ScenarioAdapter& adapter : scenario_.adapters) {
            at = Plan(at + step, {WithAdapter(L"NOTIFY_KOVAADAPTERDISCOVERED", adapter.id)});
        }
        Planned complete{L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=" + scenario_.scanResult, Effect::ScanComplete};
        Plan(at + step, complete);
    } else if (word == L"GETADAPTERLIST") {
        Plan(due, {Success(AdapterList())});
    } else if (word == L"GETADAPTERINFO") {
        const ScenarioAdapter* adapter = FindAdapter(FieldOf(fields, L"AdapterId"));
        if (adapter == nullptr) {
            Plan(due, {Failure(L"ADAPTERNOTFOUND")});
            return;
        }
        const std::wstring item = FieldOf(fields, L"InfoItem");
        const std::pair<const wchar_t*, const std::wstring*> items[] = {{L"Name", &adapter->name},
                                                                        {L"Version", &adapter->version},
                                                                        {L"State", &adapter->state},
                                                                        {L"Media", &adapter->media},
                                                                        {L"Signal", &adapter->signal}};
        for (const auto& entry : items) {
            if (item == entry.first) {
                Plan(due, {Success(L",Value=" + *entry.second)});
                return;
            }
        }
        Plan(due, {Failure(L"INVALIDCOMMAND")});
    } else if (word == L"CONNECT") {
        if (connecting_ || !connectedId_.empty()) {
            Plan(due, {Failure(L"CONNECTIONALREADYESTABLISHED")});
            return;
        }
        std::wstring id = FieldOf(fields, L"AdapterId");
        if (id.empty()) {
            id = scenario_.defaultAdapter;
            if (id.empty()) {
                Plan(due, {Failure(L"NODEFAULTADAPTER")});
                return;
            }
        }
        if (FindAdapter(id) == nullptr) {
            Plan(due, {Failure(L"ADAPTERNOTFOUND")});
            return;
        }
        Plan(due, {Success()});
        switch (scenario_.connect) {
        case ConnectOutcome::Connected:
            connecting_ = true;
            Plan(due + step, {WithAdapter(L"NOTIFY_KOVACONNECTED", id), Effect::Connected, id});
            break;
        case ConnectOutcome::Failed:
            connecting_ = true;
            Plan(due + step, {WithAdapter(L"NOTIFY_KOVACONNECTIONFAILED", id), Effect::ConnectFailed, id});
            break;
        case ConnectOutcome::Silent:
            break;
        }
    } else if (word == L"DISCONNECT") {
        if (connectedId_.empty()) {
            Plan(due, {Failure(L"CLIENTNOTCONNECTED")});
            return;
        }
        const std::wstring id = connectedId_;
        connectedId_.clear();
        ++connection_;
        switch (scenario_.disconnect) {
        case DisconnectOutcome::Disconnected:
            Plan(due, {Success()});
            Plan(due + step, {WithAdapter(L"NOTIFY_KOVADISCONNECTED", id)});
            break;
        case DisconnectOutcome::Silent:
            Plan(due, {Success()});
            break;
        case DisconnectOutcome::Dropped:
            // The drop came first: by the time the request is read, nothing is connected.
            Plan(due, {WithAdapter(L"NOTIFY_KOVADISCONNECTED", id)});
            Plan(due, {Failure(L"CLIENTNOTCONNECTED")});
            break;
        case DisconnectOutcome::Late:
            Plan(due, {Success()});
            heldNotification_ = WithAdapter(L"NOTIFY_KOVADISCONNECTED", id);
            break;
        }
    } else if (word == L"SHUTDOWN") {
        Plan(due, {Success(), Effect::ShutdownAnswered});
    }
}

uint64_t AppConnection::NextDue() const { return plan_.empty() ? UINT64_MAX : plan_.begin()->first.first; }

bool AppConnection::TakeDue(uint64_t now, Outgoing* message) {
    while (!plan_.empty() && plan_.begin()->first.first <= now) {
        Planned item = std::move(plan_.begin()->second);
        plan_.erase(plan_.begin());
        switch (item.effect) {
        case Effect::None:
            break;
        case Effect::Connected:
            connecting_ = false;
            connectedId_ = item.adapterId;
            ++connection_;
            if (scenario_.strayDisconnectMs != 0) {
                // A disconnection of another adapter than the one just connected.
                std::wstring other = L"KOVA-STRAY-000000";
                for (const ScenarioAdapter& adapter : scenario_.adapters) {
                    if (adapter.id != item.adapterId) {
                        other = adapter.id;
                        break;
                    }
                }
                Plan(now + scenario_.strayDisconnectMs, {WithAdapter(L"NOTIFY_KOVADISCONNECTED", other)});
            }
            if (scenario_.connectDropMs != 0) {
                Planned drop{WithAdapter(L"NOTIFY_KOVADISCONNECTED", item.adapterId), Effect::Dropped, item.adapterId,
                             connection_};
                Plan(now + scenario_.connectDropMs, drop);
            }
            break;
        case Effect::Dropped:
            // A connection that was taken down meanwhile cannot drop any more.
            if (item.connection != connection_ || connectedId_.empty()) continue;
            connectedId_.clear();
            ++connection_;
            break;
        case Effect::ScanComplete:
            scanning_ = false;
            break;
        case Effect::ConnectFailed:
            connecting_ = false;
            break;
        case Effect::ShutdownAnswered:
            shutdownAnswered_ = true;
            break;
        }
        if (!item.send) continue;
        message->text = std::move(item.text);
        message->wire = item.wire;
        return true;
    }
    return false;
}

const ScenarioAdapter* AppConnection::FindAdapter(const std::wstring& id) const {
    for (const ScenarioAdapter& adapter : scenario_.adapters) {
        if (adapter.id == id) return &adapter;
    }
    return nullptr;
}

std::wstring AppConnection::StatusFields() const {
    std::vector<std::pair<std::wstring, std::wstring>> status = {
        {L"KovaStatusConnected", connectedId_.empty() ? L"false" : L"true"},
        {L"KovaConnectedAdapterId", connectedId_},
        {L"KovaAppMinimized", hidden_ ? L"true" : L"false"},
        {L"KovaMessageVersion", L"v2.1"},
        {L"KovaClientConnected", started_ ? L"true" : L"false"},
        {L"KovaDefaultAdapterId", scenario_.defaultAdapter},
    };
    for (const auto& change : scenario_.statusOverrides) {
        bool replaced = false;
        for (auto& field : status) {
            if (field.first == change.first) {
                field.second = change.second;
                replaced = true;
            }
        }
        if (!replaced) status.push_back(change);
    }
    std::wstring text;
    for (const auto& field : status) text += L"," + field.first + L"=" + field.second;
    return text;
}

std::wstring AppConnection::AdapterList() const {
    const std::wstring head = L",AdapterIds=";
    const size_t room = kMaxMessageLength - Success().size() - head.size();
    std::wstring ids;
    for (const ScenarioAdapter& adapter : scenario_.adapters) {
        const size_t needed = adapter.id.size() + (ids.empty() ? 0 : 1);
        if (ids.size() + needed > room) break;
        if (!ids.empty()) ids += L';';
        ids += adapter.id;
    }
    return head + ids;
}
