#include "automation/automation_message.h"

#include <cstddef>

#include "base/ascii_case.h"

namespace {

template <typename Value>
struct TokenEntry {
    const wchar_t* token;
    Value value;
};

// Tries the entries in table order; the first token equal to the text (ignoring the case of
// its letters; the tokens are upper case) wins. Compared in place: the reader parses every
// notification of a scan, so no copy is made per token.
template <typename Value, size_t N>
Value Lookup(const TokenEntry<Value> (&table)[N], const std::wstring& text, Value fallback) {
    for (const TokenEntry<Value>& entry : table) {
        if (EqualsIgnoringAsciiCase(text, entry.token)) {
            return entry.value;
        }
    }
    return fallback;
}

const TokenEntry<MessageType> kTypeWords[] = {
    {L"START", MT_START},
    {L"STATUS", MT_STATUS},
    {L"SCAN", MT_SCAN},
    {L"GETADAPTERLIST", MT_GET_ADAPTER_LIST},
    {L"GETADAPTERINFO", MT_GET_ADAPTER_INFO},
    {L"CONNECT", MT_CONNECT},
    {L"DISCONNECT", MT_DISCONNECT},
    {L"SHUTDOWN", MT_SHUTDOWN},
    {L"RESPONSE", MT_RESPONSE},
};

const wchar_t kNotifyPrefix[] = L"NOTIFY_";

const TokenEntry<NotificationKind> kNotificationWords[] = {
    {L"NOTIFY_KOVAAPPLICATIONSTARTED", NK_APPLICATION_STARTED},
    {L"NOTIFY_KOVAUNABLETOSTART", NK_UNABLE_TO_START},
    {L"NOTIFY_KOVAADAPTERDISCOVERED", NK_ADAPTER_DISCOVERED},
    {L"NOTIFY_KOVASCANCOMPLETE", NK_SCAN_COMPLETE},
    {L"NOTIFY_KOVACONNECTED", NK_CONNECTED},
    {L"NOTIFY_KOVACONNECTIONFAILED", NK_CONNECTION_FAILED},
    {L"NOTIFY_KOVADISCONNECTED", NK_DISCONNECTED},
};

const TokenEntry<ResponseSeverity> kSeverityTokens[] = {
    {L"SUCCESS", SEV_SUCCESS},
    {L"WARNING", SEV_WARNING},
    {L"ERROR", SEV_ERROR},
    {L"FATAL", SEV_FATAL},
};

// The order matters only in that it is the one the application's tokens are tried in.
const TokenEntry<ResponseError> kErrorTokens[] = {
    {L"SUCCESS", RE_SUCCESS},
    {L"0", RE_SUCCESS},
    {L"ALREADYSTARTED", RE_ALREADY_STARTED},
    {L"INVALIDCOMMAND", RE_INVALID_COMMAND},
    {L"UNKNOWNERROR", RE_UNKNOWN_ERROR},
    {L"CLIENTNOTFOUND", RE_CLIENT_NOT_FOUND},
    {L"CONNECTIONALREADYESTABLISHED", RE_CONNECTION_ALREADY_ESTABLISHED},
    {L"CLIENTNOTCONNECTED", RE_CLIENT_NOT_CONNECTED},
    {L"ADAPTERNOTFOUND", RE_ADAPTER_NOT_FOUND},
    {L"NOTINITIALIZED", RE_NOT_INITIALIZED},
    {L"SCANCURRENTLYINPROGRESS", RE_SCAN_IN_PROGRESS},
    {L"UNABLETOSTARTSCAN", RE_UNABLE_TO_START_SCAN},
    {L"NODEFAULTADAPTER", RE_NO_DEFAULT_ADAPTER},
};

MessageType TypeFromWord(const std::wstring& word) {
    const MessageType type = Lookup(kTypeWords, word, MT_UNKNOWN);
    if (type != MT_UNKNOWN) {
        return type;
    }
    if (StartsWithIgnoringAsciiCase(word, kNotifyPrefix)) {
        return MT_NOTIFY;
    }
    return MT_UNKNOWN;
}

// Empty for 2, MT_UNKNOWN and any value outside the enumeration.
std::wstring WordFromType(MessageType type) {
    if (type == MT_NOTIFY) {
        return kNotifyPrefix;
    }
    for (const TokenEntry<MessageType>& entry : kTypeWords) {
        if (entry.value == type) {
            return entry.token;
        }
    }
    return std::wstring();
}

NotificationKind NotificationFromWord(const std::wstring& word) {
    return Lookup(kNotificationWords, word, NK_UNKNOWN);
}

ResponseSeverity SeverityFromToken(const std::wstring& token) {
    return Lookup(kSeverityTokens, token, SEV_UNKNOWN);
}

ResponseError ErrorFromToken(const std::wstring& token) {
    return Lookup(kErrorTokens, token, RE_UNRECOGNIZED);
}

// A field cannot hold a comma on the wire, so anything from the first comma on is dropped.
std::wstring CutAtComma(const std::wstring& text) {
    return text.substr(0, text.find(L','));
}

// Splits `text` at its first colon: the word before it, and what follows (empty when there is
// no colon).
void SplitWord(const std::wstring& text, std::wstring* word, std::wstring* rest) {
    const size_t colon = text.find(L':');
    if (colon == std::wstring::npos) {
        *word = text;
        rest->clear();
    } else {
        *word = text.substr(0, colon);
        *rest = text.substr(colon + 1);
    }
}

// Walks the key=value fields of `rest` and hands each to `step`. Stops at the end of the text,
// at an empty field (a trailing comma, two commas in a row) and at the first field without "=".
template <typename Step>
void ForEachField(const std::wstring& rest, Step step) {
    size_t start = 0;
    while (start < rest.size()) {
        const size_t comma = rest.find(L',', start);
        const size_t end = comma == std::wstring::npos ? rest.size() : comma;
        if (end == start) {
            return;
        }
        const size_t equals = rest.find(L'=', start);
        if (equals == std::wstring::npos || equals >= end) {
            return;
        }
        step(rest.substr(start, equals - start), rest.substr(equals + 1, end - equals - 1));
        if (comma == std::wstring::npos) {
            return;
        }
        start = comma + 1;
    }
}

}  // namespace

AutomationMessage::AutomationMessage(MessageType type) : m_bValid(true), m_nType(type) {}

AutomationMessage::AutomationMessage(const std::wstring& text) : m_bValid(false), m_nType(MT_UNKNOWN) {
    Parse(text);
}

void AutomationMessage::SetField(const std::wstring& key, const std::wstring& value) {
    for (auto& field : m_fields) {
        if (field.first == key) {
            field.second = value;
            return;
        }
    }
    m_fields.emplace_back(key, value);
}

std::wstring AutomationMessage::GetField(const std::wstring& key) const {
    for (const auto& field : m_fields) {
        if (field.first == key) {
            return field.second;
        }
    }
    return std::wstring();
}

std::wstring AutomationMessage::Serialize() const {
    if (m_nType == MT_UNKNOWN) {
        return std::wstring();
    }
    const std::wstring word = WordFromType(m_nType);
    if (word.empty()) {
        return std::wstring();
    }
    std::wstring text = word + L":";
    for (const auto& field : m_fields) {
        if (field.first.empty()) {
            continue;
        }
        text += CutAtComma(field.first);
        text += L'=';
        text += CutAtComma(field.second);
        text += L',';
    }
    if (text.back() == L',') {
        text.pop_back();
    }
    return text;
}

void AutomationMessage::Parse(const std::wstring& text) {
    m_fields.clear();
    m_bValid = false;
    std::wstring word;
    std::wstring rest;
    SplitWord(text, &word, &rest);
    m_nType = TypeFromWord(word);
    if (m_nType == MT_RESPONSE) {
        m_bValid = ParseResponse(rest);
    } else if (m_nType == MT_NOTIFY) {
        m_bValid = ParseNotification(word, rest);
    }
}

bool AutomationMessage::ParseResponse(const std::wstring& rest) {
    bool majorSeen = false;
    bool minorSeen = false;
    ForEachField(rest, [&](const std::wstring& key, const std::wstring& value) {
        if (key == L"KovaResponseMajor") {
            m_nSeverity = SeverityFromToken(value);
            majorSeen = true;
        } else if (key == L"KovaResponseMinor") {
            m_nError = ErrorFromToken(value);
            minorSeen = true;
        } else {
            SetField(key, value);
        }
    });
    return majorSeen && minorSeen;
}

bool AutomationMessage::ParseNotification(const std::wstring& word, const std::wstring& rest) {
    m_nNotification = NotificationFromWord(word);
    if (m_nNotification == NK_UNKNOWN) {
        return false;
    }
    ForEachField(rest, [this](const std::wstring& key, const std::wstring& value) { SetField(key, value); });
    return true;
}
