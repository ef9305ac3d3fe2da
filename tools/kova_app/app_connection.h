// The application's side of one client's connection to the pipe: reads each request, plans the
// response and the notifications at their due times, and keeps the state that the answers depend
// on (started, scanning, connected). Free of Windows headers; the clock is passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "tools/kova_app/scenario.h"

class AppConnection {
public:
    explicit AppConnection(const Scenario& scenario) : scenario_(scenario) {}

    // Plans the answer to one request received at `now` (ms).
    void OnRequest(const std::wstring& text, uint64_t now);

    // How a planned message goes out: as its text, as its text with an odd number of bytes, or
    // in place of a message the pipe is closed or the process ends (the chaos mode).
    enum class Wire { Text, OddBytes, ClosePipe, Exit };
    struct Outgoing {
        std::wstring text;
        Wire wire = Wire::Text;
    };

    // The due time of the next planned message, or UINT64_MAX when none is planned.
    uint64_t NextDue() const;
    // Takes the first message due at `now`, applies what sending it means to the state, and gives
    // it. False when nothing is due.
    bool TakeDue(uint64_t now, Outgoing* message);

    // Receives one line per chaos decision.
    void SetChaosLog(std::function<void(const std::wstring&)> log) { chaosLog_ = std::move(log); }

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
        Wire wire = Wire::Text;
        bool send = true;     // false: only its effect happens (an answer the chaos mode withheld)
        bool bounded = true;  // false: not cut to kMaxMessageLength
    };

    uint64_t Plan(uint64_t due, Planned item);
    // The answer to one request, as the scenario says; gives the time the response is due.
    uint64_t PlanAnswer(const std::wstring& word, const std::map<std::wstring, std::wstring>& fields, uint32_t count,
                        uint64_t now);
    // Reshapes what was planned for the request read at `now` from planning number
    // `firstPlanned` on (tools/kova_app/chaos_plan.cpp).
    void ApplyChaos(uint64_t firstPlanned, const std::wstring& word, uint64_t now, uint64_t due);
    void Reply(const std::wstring& word, const std::map<std::wstring, std::wstring>& fields, uint64_t due);
    const ScenarioAdapter* FindAdapter(const std::wstring& id) const;
    std::wstring StatusFields() const;
    std::wstring AdapterList() const;

    const Scenario& scenario_;
    std::map<std::pair<uint64_t, uint64_t>, Planned> plan_;  // by (due time, planning order)
    uint64_t sequence_ = 0;
    std::map<std::wstring, uint32_t> requestCounts_;
    uint64_t requestNumber_ = 0;  // every request, from 1
    std::function<void(const std::wstring&)> chaosLog_;

    bool started_ = false;
    bool hidden_ = false;
    std::wstring heldNotification_;  // disconnect=late
    std::wstring clientProcessId_;  // the SessionId of START: the client's process id
    bool scanning_ = false;
    bool connecting_ = false;
    std::wstring connectedId_;  // empty: nothing connected
    uint64_t connection_ = 0;   // counts connections, so a planned drop of an earlier one is void
    bool shutdownAnswered_ = false;
};
