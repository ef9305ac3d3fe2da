// What the stand-in application does, read from a scenario file of key=value lines
// (docs/kova-app.md describes every key). Free of Windows headers.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/kova_app/chaos.h"

struct ScenarioAdapter {
    std::wstring id;
    std::wstring name;
    std::wstring version;
    std::wstring state;
    std::wstring media;
    std::wstring signal;
};

enum class StartOutcome { Started, Unable, Silent };
enum class ConnectOutcome { Connected, Failed, Silent };
// Dropped: the application drops the connection on its own first, then answers that nothing is
// connected. Late: the disconnected notification is held back until the next request arrives.
enum class DisconnectOutcome { Disconnected, Silent, Dropped, Late };

struct ErrorReply {
    std::wstring major;
    std::wstring minor;
};

struct Scenario {
    std::vector<ScenarioAdapter> adapters;
    std::wstring defaultAdapter;
    // STATUS fields to replace or add, in file order.
    std::vector<std::pair<std::wstring, std::wstring>> statusOverrides;

    StartOutcome start = StartOutcome::Started;
    std::wstring scanResult = L"Success";
    ConnectOutcome connect = ConnectOutcome::Connected;
    uint32_t connectDropMs = 0;
    // N ms after its START answer the application ends at once, as when it is killed (0: never).
    uint32_t endAfterMs = 0;
    DisconnectOutcome disconnect = DisconnectOutcome::Disconnected;

    // Keyed by the request word in upper case; the n-th request of a word counts from 1.
    std::map<std::wstring, ErrorReply> errors;
    std::map<std::pair<std::wstring, uint32_t>, ErrorReply> nthErrors;
    std::set<std::wstring> noResponse;

    uint32_t responseDelayMs = 0;
    std::map<std::wstring, uint32_t> responseDelays;
    // The n-th request of a word (counted from 1); wins over the word's own delay.
    std::map<std::pair<std::wstring, uint32_t>, uint32_t> nthResponseDelays;
    // disconnect=late: the held notification waits for the next request of this word (empty:
    // any), and then goes out right after that request's answer rather than before it.
    std::wstring lateUntil;
    // N ms after each confirmation, a disconnected notification that names another adapter
    // (a stale one); the connection stays.
    uint32_t strayDisconnectMs = 0;
    uint32_t notifyDelayMs = 0;

    uint32_t pipeDelayMs = 0;
    bool createPipe = true;
    uint32_t closeAfterRequests = 0;
    // After the N-th request the application reads no more (its inbound buffer is tiny then),
    // so the client's writes stay pending; it still sends what falls due.
    uint32_t stopReadingAfterRequests = 0;
    uint32_t waitClientMs = 120000;
    uint32_t shutdownLingerMs = 5000;

    std::wstring logPath;

    // chaos.* keys: misbehaviour chosen per request (tools/kova_app/chaos.h).
    ChaosSettings chaos;
};

// Three adapters (two audio-video, one audio-only) and a default adapter, for the demo.
Scenario DefaultScenario();

// Reads a scenario text. Never fails: each line that cannot be used is described in `warnings`
// and skipped.
Scenario ParseScenario(const std::wstring& text, std::vector<std::wstring>* warnings);

