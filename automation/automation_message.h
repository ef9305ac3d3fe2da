// One protocol message of the automation pipe in memory, and its text on the wire. Free of
// Windows headers: the codec also builds with the host compiler (the fuzzer does so).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum MessageType : int32_t {
    MT_START = 0,
    MT_STATUS = 1,
    // 2 has no word and is never used.
    MT_SCAN = 3,
    MT_GET_ADAPTER_LIST = 4,
    MT_GET_ADAPTER_INFO = 5,
    MT_CONNECT = 6,
    MT_DISCONNECT = 7,
    MT_SHUTDOWN = 8,
    MT_RESPONSE = 9,
    MT_NOTIFY = 10,
    MT_UNKNOWN = 11,
};

enum NotificationKind : int32_t {
    NK_APPLICATION_STARTED = 0,
    NK_UNABLE_TO_START = 1,
    NK_ADAPTER_DISCOVERED = 2,
    NK_SCAN_COMPLETE = 3,
    NK_CONNECTED = 4,
    NK_CONNECTION_FAILED = 5,
    NK_DISCONNECTED = 6,
    NK_UNKNOWN = 7,
};

enum ResponseSeverity : int32_t {
    SEV_SUCCESS = 0,
    SEV_WARNING = 1,
    SEV_ERROR = 2,
    SEV_FATAL = 3,
    SEV_UNKNOWN = 4,
};

enum ResponseError : int32_t {
    RE_SUCCESS = 0,
    RE_INVALID_COMMAND = 1,
    RE_ALREADY_STARTED = 2,
    RE_CLIENT_NOT_FOUND = 3,
    RE_CONNECTION_ALREADY_ESTABLISHED = 4,
    RE_CLIENT_NOT_CONNECTED = 5,
    RE_ADAPTER_NOT_FOUND = 6,
    RE_SCAN_IN_PROGRESS = 7,
    RE_NOT_INITIALIZED = 8,
    RE_UNABLE_TO_START_SCAN = 9,
    RE_NO_DEFAULT_ADAPTER = 10,
    // 11 is not used.
    RE_UNKNOWN_ERROR = 12,
    RE_UNRECOGNIZED = 13,
};

class AutomationMessage {
public:
    // A message to send: valid, of the given type, without fields.
    explicit AutomationMessage(MessageType type);
    // A received text; never fails, IsValid() gives the verdict.
    explicit AutomationMessage(const std::wstring& text);

    bool IsValid() const { return m_bValid; }
    MessageType GetType() const { return m_nType; }
    NotificationKind GetNotification() const { return m_nNotification; }
    ResponseSeverity GetSeverity() const { return m_nSeverity; }
    ResponseError GetError() const { return m_nError; }

    void SetField(const std::wstring& key, const std::wstring& value);
    // The value of `key`, or the empty string when it is absent.
    std::wstring GetField(const std::wstring& key) const;
    // The wire text; empty when the type has no word.
    std::wstring Serialize() const;

    const std::vector<std::pair<std::wstring, std::wstring>>& Fields() const { return m_fields; }

private:
    void Parse(const std::wstring& text);
    bool ParseResponse(const std::wstring& rest);
    bool ParseNotification(const std::wstring& word, const std::wstring& rest);

    bool m_bValid;
    MessageType m_nType;
    NotificationKind m_nNotification = NK_UNKNOWN;
    std::vector<std::pair<std::wstring, std::wstring>> m_fields;
    ResponseSeverity m_nSeverity = SEV_UNKNOWN;
    ResponseError m_nError = RE_UNRECOGNIZED;
};
