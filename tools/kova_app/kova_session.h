// The application's side of one client session: reads each request, plans the response and the
// notifications at their due times, and keeps the state that the answers depend on (started,
// scanning, connected). Free of Windows headers; the clock is passed in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "tools/kova_app/scenario.h"

class KovaSession {
public:
    explicit KovaSession(const Scenario& scenario) : scenario_(scenario) {}

    // Plans the answer to one request received at `now` (ms).
    void OnRequest(const std::wstring& text, uint64_t now);

    // The due time of the next planned message, or UINT64_MAX when none is planned.
    uint64_t NextDue() const;
    // Takes the first message due at `now`, applies what sending it means to the state, and gives
    // its text. False when nothing is due.
    bool TakeDue(uint64_t now, std::wstring* text);

    // SHUTDOWN has been answered (its response taken).
    bool ShutdownAnswered() const { return shutdownAnswered_; }

    // Every message the application sends fits the client's 511-character read.
    static const size_t kMaxMessageLength = 511;

private:
    enum class Effect { None, Connected, Dropped, ScanComplete, ConnectFailed, ShutdownAnswered };
    struct Planned {
        Planned(std::wstring message, Effect what = Effect::None, std::wstring id = std::wstring(), uint64_t number = 0)
            : text(std::move(message)), effect(what), adapterId(std::move(id)), connection(number) {}
        std::wstring text;
        Effect effect;
        std::wstring adapterId;
        uint64_t connection;
    };

    uint64_t Plan(uint64_t due, Planned item);
    void Reply(const std::wstring& word, const std::map<std::wstring, std::wstring>& fields, uint64_t due);
    const ScenarioAdapter* FindAdapter(const std::wstring& id) const;
    std::wstring StatusFields() const;
    std::wstring AdapterList() const;

    const Scenario& scenario_;
    std::map<std::pair<uint64_t, uint64_t>, Planned> plan_;  // by (due time, planning order)
    uint64_t sequence_ = 0;
    std::map<std::wstring, uint32_t> requestCounts_;

    bool started_ = false;
    bool hidden_ = false;
    std::wstring sessionId_;
    bool scanning_ = false;
    bool connecting_ = false;
    std::wstring connectedId_;  // empty: nothing connected
    uint64_t connection_ = 0;   // counts connections, so a planned drop of an earlier one is void
    bool shutdownAnswered_ = false;
};
