// libFuzzer target of the message codec (host build, no Windows).
//
// The first byte picks the mode:
//  - even: the rest is UTF-16LE text from the application; parsing must never fail and what it
//    gives must hold together;
//  - odd: the rest chooses a request type and its fields; the written text must be exactly what
//    the fields give, and reading its fields back must give them again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "automation/automation_message.h"

namespace {

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;

// Prints the broken rule before aborting. libFuzzer treats the abort as a crash and keeps the
// input, and unlike assert the check also holds in builds with NDEBUG.
void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "codec invariant broken: %s\n", what);
        std::abort();
    }
}

// Accepts arbitrary text, so it has no expected result to compare with. It checks only relations
// that must hold between the type, validity, status and fields of one parsed message.
void CheckParsed(const std::wstring& text) {
    AutomationMessage message(text);
    const MessageType type = message.GetType();
    // The range alone would let 2 through, a value between the limits that the parser must never
    // give. The error check below excludes 11 in the same way.
    Require(type >= MT_START && type <= MT_UNKNOWN && type != 2, "type in range");
    if (message.IsValid()) {
        Require(type == MT_RESPONSE || type == MT_NOTIFY, "only responses and notifications are valid");
    } else if (type != MT_RESPONSE && type != MT_NOTIFY) {
        // A response or notification that is not valid is left out here, because it may still hold
        // fields. Any other word must leave the list empty.
        Require(message.Fields().empty(), "no fields read for other words");
    }
    if (type == MT_NOTIFY && message.IsValid()) {
        Require(message.GetNotification() != NK_UNKNOWN, "a valid notification has a known kind");
    }
    // Checked for invalid responses as well, so both getters must stay within their ranges
    // whatever the text holds.
    if (type == MT_RESPONSE) {
        const int severity = message.GetSeverity();
        const int error = message.GetError();
        Require(severity >= SEV_SUCCESS && severity <= SEV_UNKNOWN, "severity in range");
        Require(error >= RE_SUCCESS && error <= RE_UNRECOGNIZED && error != 11, "error in range");
    }
    const Fields& fields = message.Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::wstring& key = fields[i].first;
        Require(key.find(L',') == std::wstring::npos && key.find(L'=') == std::wstring::npos,
                "a read key holds no comma or equals sign");
        // Only the comma is ruled out: a value may hold an equals sign, while a key may not.
        Require(fields[i].second.find(L',') == std::wstring::npos, "a read value holds no comma");
        if (type == MT_RESPONSE) {
            Require(key != L"KovaResponseMajor" && key != L"KovaResponseMinor", "status keys are not fields");
        }
        // Comparing with the later entries is enough, since earlier pairs were compared in earlier
        // rounds. Uniqueness also makes the GetField check below exact, as a lookup by key can
        // then mean only this entry.
        for (size_t j = i + 1; j < fields.size(); ++j) Require(fields[j].first != key, "keys are unique");
        Require(message.GetField(key) == fields[i].second, "GetField gives the stored value");
    }
}

// Spelled out here rather than taken from the codec, so that a wrong word there shows up. An empty
// result means that the type has no written form and Serialize must give empty text.
std::wstring ExpectedWord(int32_t type) {
    switch (type) {
    case MT_START: return L"START";
    case MT_STATUS: return L"STATUS";
    case MT_SCAN: return L"SCAN";
    case MT_GET_ADAPTER_LIST: return L"GETADAPTERLIST";
    case MT_GET_ADAPTER_INFO: return L"GETADAPTERINFO";
    case MT_CONNECT: return L"CONNECT";
    case MT_DISCONNECT: return L"DISCONNECT";
    case MT_SHUTDOWN: return L"SHUTDOWN";
    case MT_RESPONSE: return L"RESPONSE";
    case MT_NOTIFY: return L"NOTIFY_";
    default: return L"";
    }
}

// Of the 256 byte values, 160 pick from the alphabet, 16 for each of its ten characters, and the
// rest give digits. The loop ends when the input runs out; otherwise the missing bytes would read
// as 0 and pad the string with "a".
std::wstring TakeString(FuzzedDataProvider& data) {
    // Few distinct characters, with the separators common, so keys collide and get cut.
    static const wchar_t kAlphabet[] = {L'a', L'K', L',', L'=', L':', L' ', L';', L'\0', 0xFFFF, 0xD800};
    std::wstring text;
    const size_t length = data.ConsumeIntegralInRange<size_t>(0, 12);
    for (size_t i = 0; i < length && data.remaining_bytes() > 0; ++i) {
        const uint8_t pick = data.ConsumeIntegral<uint8_t>();
        text += pick < 160 ? kAlphabet[pick % 10] : static_cast<wchar_t>(L'0' + pick % 10);
    }
    return text;
}

// Without a comma, find gives npos and the whole text is kept. "a,b" becomes "a" and ",b" becomes
// empty.
std::wstring CutAtComma(const std::wstring& text) { return text.substr(0, text.find(L',')); }

void CheckRoundTrip(FuzzedDataProvider& data) {
    const int32_t type = data.ConsumeIntegralInRange<int32_t>(-2, 13);
    AutomationMessage message(static_cast<MessageType>(type));
    Require(message.IsValid() && message.GetType() == type, "a built message is valid and keeps its type");

    // The model of SetField: first key wins its place, later values replace.
    Fields model;
    const size_t count = data.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < count; ++i) {
        std::wstring key = TakeString(data);
        std::wstring value = TakeString(data);
        message.SetField(key, value);
        bool replaced = false;
        for (auto& entry : model) {
            // Keys are compared uncut, so "a" and "a,b" are two entries although both are written
            // as "a".
            if (entry.first == key) {
                entry.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) model.emplace_back(key, value);
    }
    Require(message.Fields() == model, "SetField keeps one entry per key in first order");

    const std::wstring word = ExpectedWord(type);
    std::wstring expected;
    Fields written;
    if (!word.empty()) {
        expected = word + L":";
        bool first = true;
        for (const auto& entry : model) {
            // An entry with an empty key stays in Fields() but is not written. A key such as ",x"
            // is not empty, so it is written, with nothing before its equals sign.
            if (entry.first.empty()) continue;
            if (!first) expected += L',';
            first = false;
            written.emplace_back(CutAtComma(entry.first), CutAtComma(entry.second));
            expected += written.back().first + L"=" + written.back().second;
        }
    }
    const std::wstring text = message.Serialize();
    Require(text == expected, "the written text is word, colon and key=value pairs");

    // Read the fields back through the notification reader, where the written keys can survive
    // the trip: each non-empty, free of "=", and written once.
    bool readable = !word.empty();
    for (size_t i = 0; i < written.size() && readable; ++i) {
        const std::wstring& key = written[i].first;
        readable = !key.empty() && key.find(L'=') == std::wstring::npos;
        for (size_t j = i + 1; j < written.size() && readable; ++j) readable = written[j].first != key;
    }
    if (readable) {
        // No word holds a colon, so the first one ends the word; later ones belong to keys or
        // values.
        const std::wstring fields = text.substr(text.find(L':') + 1);
        // The fields are moved behind a notification word because the parser reads none for
        // request words. With nothing written, the text ends at the colon and must still be valid.
        AutomationMessage back(L"NOTIFY_KOVASCANCOMPLETE:" + fields);
        Require(back.IsValid() && back.GetNotification() == NK_SCAN_COMPLETE, "read back as a notification");
        Require(back.Fields() == written, "the fields read back are the fields written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) {
        CheckParsed(std::wstring());
        return 0;
    }
    if ((bytes[0] & 1) == 0) {
        std::wstring text;
        // Units are read low byte first, and an odd byte at the end is dropped: with size 4, bytes
        // 1 and 2 form one unit and byte 3 is ignored.
        for (size_t i = 1; i + 1 < size; i += 2) {
            text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
        }
        CheckParsed(text);
    } else {
        FuzzedDataProvider data(bytes + 1, size - 1);
        CheckRoundTrip(data);
    }
    return 0;
}
