#include "tools/kova_app/scenario.h"

#include <cstddef>

#include "base/ascii_case.h"

namespace {

// Longest delay accepted (a day), so sums of delays cannot overflow the scheduler's clock.
const uint64_t kMaxMilliseconds = 86400000;
const uint64_t kMaxGeneratedAdapters = 100000;

std::wstring LowerAscii(const std::wstring& text) {
    std::wstring copy(text);
    for (wchar_t& ch : copy) {
        if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch - L'A' + L'a');
    }
    return copy;
}

std::wstring Trim(const std::wstring& text) {
    const wchar_t* blanks = L" \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos) return std::wstring();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) return parts;
        start = end + 1;
    }
}

// Decimal digits only, up to `max`.
bool ParseNumber(const std::wstring& text, uint64_t max, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (wchar_t ch : text) {
        if (ch < L'0' || ch > L'9') return false;
        number = number * 10 + static_cast<uint64_t>(ch - L'0');
    }
    if (number > max) return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

bool ParseBool(const std::wstring& text, bool* value) {
    const std::wstring lower = LowerAscii(text);
    if (lower == L"true" || lower == L"1" || lower == L"yes") {
        *value = true;
        return true;
    }
    if (lower == L"false" || lower == L"0" || lower == L"no") {
        *value = false;
        return true;
    }
    return false;
}

bool IsRequestWord(const std::wstring& word) {
    static const wchar_t* const kWords[] = {L"START",          L"STATUS",  L"SCAN",       L"GETADAPTERLIST",
                                            L"GETADAPTERINFO", L"CONNECT", L"DISCONNECT", L"SHUTDOWN"};
    for (const wchar_t* known : kWords) {
        if (word == known) return true;
    }
    return false;
}

std::wstring NumberText(uint32_t number, size_t width) {
    std::wstring digits;
    do {
        digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + number % 10));
        number /= 10;
    } while (number != 0);
    while (digits.size() < width) digits.insert(digits.begin(), L'0');
    return digits;
}

void AddGeneratedAdapters(uint32_t count, const std::wstring& prefix, Scenario* scenario) {
    for (uint32_t n = 1; n <= count; ++n) {
        ScenarioAdapter adapter;
        adapter.id = prefix + NumberText(n, 6);
        adapter.name = L"Generated Adapter " + NumberText(n, 0);
        adapter.version = L"1.0.0";
        adapter.state = L"Available";
        adapter.media = n % 3 == 0 ? L"AT_AUDIO_ONLY" : L"AT_AUDIO_VIDEO";
        adapter.signal = L"-50";
        scenario->adapters.push_back(adapter);
    }
}

class LineReader {
public:
    LineReader(Scenario* scenario, std::vector<std::wstring>* warnings) : scenario_(scenario), warnings_(warnings) {}

    void Read(size_t lineNumber, const std::wstring& rawLine) {
        line_ = lineNumber;
        const std::wstring line = Trim(rawLine);
        if (line.empty() || line[0] == L'#' || line[0] == L';') return;
        const size_t equals = line.find(L'=');
        if (equals == std::wstring::npos) {
            Warn(L"no '=' in the line");
            return;
        }
        const std::wstring key = Trim(line.substr(0, equals));
        const std::wstring value = Trim(line.substr(equals + 1));
        const size_t dot = key.find(L'.');
        const std::wstring base = LowerAscii(key.substr(0, dot));
        const std::wstring suffix = dot == std::wstring::npos ? std::wstring() : key.substr(dot + 1);
        if (dot == std::wstring::npos) {
            ReadPlain(base, value);
        } else {
            ReadQualified(base, suffix, value);
        }
    }

private:
    void Warn(const std::wstring& what) {
        warnings_->push_back(L"line " + NumberText(static_cast<uint32_t>(line_), 0) + L": " + what);
    }

    // The request word of a key's suffix WORD or WORD.N, in upper case; false (with a warning)
    // when it is none.
    bool RequestWordOf(const std::wstring& suffix, std::wstring* word) {
        *word = UpperAsciiLetters(suffix.substr(0, suffix.find(L'.')));
        if (IsRequestWord(*word)) return true;
        Warn(L"not a request word: " + suffix);
        return false;
    }

    // The value of a key for every request of a word (suffix WORD) or for its Nth (WORD.N, N
    // from 1).
    template <class T>
    void PutPerRequest(const std::wstring& suffix, const std::wstring& word, const T& value,
                       std::map<std::wstring, T>& byWord, std::map<std::pair<std::wstring, uint32_t>, T>& byNth) {
        const size_t dot = suffix.find(L'.');
        if (dot == std::wstring::npos) {
            byWord[word] = value;
            return;
        }
        uint32_t nth = 0;
        if (!ParseNumber(suffix.substr(dot + 1), 0xFFFFFFFFu, &nth) || nth == 0) {
            Warn(L"not a request number: " + suffix.substr(dot + 1));
            return;
        }
        byNth[{word, nth}] = value;
    }

    void Milliseconds(const std::wstring& value, uint32_t* field) {
        if (!ParseNumber(value, kMaxMilliseconds, field)) Warn(L"not a number of milliseconds: " + value);
    }

    void ReadPlain(const std::wstring& key, const std::wstring& value) {
        Scenario& s = *scenario_;
        if (key == L"adapter") {
            const std::vector<std::wstring> parts = Split(value, L'|');
            ScenarioAdapter adapter;
            std::wstring* fields[] = {&adapter.id,    &adapter.name,  &adapter.version,
                                      &adapter.state, &adapter.media, &adapter.signal};
            for (size_t i = 0; i < parts.size() && i < 6; ++i) *fields[i] = Trim(parts[i]);
            if (adapter.id.empty()) {
                Warn(L"an adapter needs an id");
                return;
            }
            if (parts.size() > 6) Warn(L"more than six adapter fields; the rest is ignored");
            s.adapters.push_back(adapter);
        } else if (key == L"generate_adapters") {
            uint32_t count = 0;
            if (ParseNumber(value, kMaxGeneratedAdapters, &count)) {
                AddGeneratedAdapters(count, generatedPrefix_, &s);
            } else {
                Warn(L"not an adapter count: " + value);
            }
        } else if (key == L"generated_id_prefix") {
            generatedPrefix_ = value;
        } else if (key == L"default_adapter") {
            s.defaultAdapter = value;
        } else if (key == L"start") {
            const std::wstring v = LowerAscii(value);
            if (v == L"started") s.start = StartOutcome::Started;
            else if (v == L"unable") s.start = StartOutcome::Unable;
            else if (v == L"silent") s.start = StartOutcome::Silent;
            else Warn(L"start is started, unable or silent");
        } else if (key == L"scan_result") {
            s.scanResult = value;
        } else if (key == L"connect") {
            const std::wstring v = LowerAscii(value);
            if (v == L"connected") s.connect = ConnectOutcome::Connected;
            else if (v == L"failed") s.connect = ConnectOutcome::Failed;
            else if (v == L"silent") s.connect = ConnectOutcome::Silent;
            else Warn(L"connect is connected, failed or silent");
        } else if (key == L"connect_drop_ms") {
            Milliseconds(value, &s.connectDropMs);
        } else if (key == L"end_after_ms") {
            Milliseconds(value, &s.endAfterMs);
        } else if (key == L"disconnect") {
            const std::wstring v = LowerAscii(value);
            if (v == L"disconnected") s.disconnect = DisconnectOutcome::Disconnected;
            else if (v == L"silent") s.disconnect = DisconnectOutcome::Silent;
            else if (v == L"dropped") s.disconnect = DisconnectOutcome::Dropped;
            else if (v == L"late") s.disconnect = DisconnectOutcome::Late;
            else Warn(L"disconnect is disconnected, silent, dropped or late");
        } else if (key == L"disconnect_late_until") {
            const std::wstring word = UpperAsciiLetters(value);
            if (IsRequestWord(word)) s.lateUntil = word;
            else Warn(L"not a request word: " + value);
        } else if (key == L"stray_disconnect_ms") {
            Milliseconds(value, &s.strayDisconnectMs);
        } else if (key == L"no_response") {
            for (const std::wstring& part : Split(value, L',')) {
                const std::wstring word = UpperAsciiLetters(Trim(part));
                if (IsRequestWord(word)) s.noResponse.insert(word);
                else Warn(L"not a request word: " + part);
            }
        } else if (key == L"response_delay_ms") {
            Milliseconds(value, &s.responseDelayMs);
        } else if (key == L"notify_delay_ms") {
            Milliseconds(value, &s.notifyDelayMs);
        } else if (key == L"pipe_delay_ms") {
            Milliseconds(value, &s.pipeDelayMs);
        } else if (key == L"wait_client_ms") {
            Milliseconds(value, &s.waitClientMs);
        } else if (key == L"shutdown_linger_ms") {
            Milliseconds(value, &s.shutdownLingerMs);
        } else if (key == L"close_after_requests") {
            if (!ParseNumber(value, 0xFFFFFFFFu, &s.closeAfterRequests)) Warn(L"not a request count: " + value);
        } else if (key == L"stop_reading_after_requests") {
            if (!ParseNumber(value, 0xFFFFFFFFu, &s.stopReadingAfterRequests)) Warn(L"not a request count: " + value);
        } else if (key == L"create_pipe") {
            if (!ParseBool(value, &s.createPipe)) Warn(L"create_pipe is true or false");
        } else if (key == L"log") {
            s.logPath = value;
        } else {
            Warn(L"unknown key: " + key);
        }
    }

    void ReadQualified(const std::wstring& key, const std::wstring& suffix, const std::wstring& value) {
        Scenario& s = *scenario_;
        if (key == L"status") {
            if (suffix.empty()) {
                Warn(L"status. needs a field name");
                return;
            }
            for (auto& entry : s.statusOverrides) {
                if (entry.first == suffix) {
                    entry.second = value;
                    return;
                }
            }
            s.statusOverrides.emplace_back(suffix, value);
        } else if (key == L"error") {
            std::wstring word;
            if (!RequestWordOf(suffix, &word)) return;
            const size_t comma = value.find(L',');
            if (comma == std::wstring::npos) {
                Warn(L"error needs <major>,<minor>");
                return;
            }
            PutPerRequest(suffix, word, ErrorReply{Trim(value.substr(0, comma)), Trim(value.substr(comma + 1))}, s.errors,
                          s.nthErrors);
        } else if (key == L"response_delay_ms") {
            std::wstring word;
            if (!RequestWordOf(suffix, &word)) return;
            uint32_t delay = 0;
            if (!ParseNumber(value, kMaxMilliseconds, &delay)) {
                Warn(L"not a number of milliseconds: " + value);
                return;
            }
            PutPerRequest(suffix, word, delay, s.responseDelays, s.nthResponseDelays);
        } else if (key == L"chaos") {
            std::wstring warning;
            if (!ReadChaosKey(suffix, value, &s.chaos, &warning)) Warn(warning);
        } else {
            Warn(L"unknown key: " + key + L"." + suffix);
        }
    }

    Scenario* scenario_;
    std::vector<std::wstring>* warnings_;
    size_t line_ = 0;
    std::wstring generatedPrefix_ = L"KOVA-GEN-";  // generated_id_prefix
};

}  // namespace

Scenario DefaultScenario() {
    Scenario s;
    s.adapters = {
        {L"KOVA-7F3A-000001", L"Living Room TV", L"3.2.1", L"Available", L"AT_AUDIO_VIDEO", L"-42"},
        {L"KOVA-7F3A-000002", L"Meeting Room Display", L"3.1.0", L"Available", L"AT_AUDIO_VIDEO", L"-61"},
        {L"KOVA-7F3A-000003", L"Kitchen Speaker", L"2.0.4", L"Available", L"AT_AUDIO_ONLY", L"-70"},
    };
    s.defaultAdapter = L"KOVA-7F3A-000001";
    s.notifyDelayMs = 100;
    return s;
}

Scenario ParseScenario(const std::wstring& text, std::vector<std::wstring>* warnings) {
    Scenario scenario;
    LineReader reader(&scenario, warnings);
    std::wstring body = text;
    if (!body.empty() && body[0] == 0xFEFF) body.erase(0, 1);
    size_t lineNumber = 0;
    for (const std::wstring& line : Split(body, L'\n')) reader.Read(++lineNumber, line);
    return scenario;
}
