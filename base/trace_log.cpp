#include "base/trace_log.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "base/escaped_text.h"
#include "base/trace_file.h"
#include "base/trace_folder.h"
#include "base/trace_settings.h"
#include "base/utf8.h"

namespace {

// Longer sentences are cut (a request text with a thousand adapters, say).
constexpr size_t kSentenceUnits = 8192;

// The log as last configured. Replaced whole by a refresh; a writer holds its own reference
// while it writes, so a refresh never pulls a file from under a line.
struct ActiveLog {
    TraceSettings settings;
    std::unique_ptr<TraceFile> file;
    std::atomic<unsigned long> dropped{0};
};

SRWLOCK g_activeLock = SRWLOCK_INIT;
std::shared_ptr<ActiveLog> g_active;  // guarded by g_activeLock
std::atomic<bool> g_loaded{false};
std::atomic<bool> g_debug{false};
std::atomic<TraceSession> g_lastSession{0};

// Keeps the thread's last error across a line: callers may log between a failing call and
// their GetLastError.
class LastErrorKeeper {
public:
    LastErrorKeeper() : error_(::GetLastError()) {}
    ~LastErrorKeeper() { ::SetLastError(error_); }

private:
    DWORD error_;
};

std::shared_ptr<ActiveLog> CurrentLog() {
    if (!g_loaded.load(std::memory_order_acquire)) RefreshTraceSettings();
    ::AcquireSRWLockShared(&g_activeLock);
    std::shared_ptr<ActiveLog> log = g_active;
    ::ReleaseSRWLockShared(&g_activeLock);
    return log;
}

std::wstring FormatLine(TraceLevel level, TraceSession session, const wchar_t* sentence) {
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    wchar_t sessionText[16] = L"-";
    if (session != kNoTraceSession) std::swprintf(sessionText, 16, L"%lu", session);
    wchar_t prefix[128];
    std::swprintf(prefix, sizeof(prefix) / sizeof(prefix[0]),
                  L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ pid %lu tid %lu session %ls %ls ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, ::GetCurrentProcessId(),
                  ::GetCurrentThreadId(), sessionText, level == TraceLevel::Error ? L"ERROR" : L"DEBUG");
    // One line may not become two, nor act on a terminal that shows it.
    std::wstring line = prefix + EscapedControls(sentence);
    line += L"\r\n";
    return line;
}

bool WriteStandardError(const std::wstring& line) {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    DWORD written = 0;
    if (::GetConsoleMode(error, &mode)) {
        return ::WriteConsoleW(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != FALSE;
    }
    std::string bytes = Utf8FromWide(line);
    return ::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
}

bool WriteToSink(ActiveLog& log, const std::wstring& line) {
    switch (log.settings.sink) {
    case TraceSink::File:
        return log.file && log.file->Append(Utf8FromWide(line));
    case TraceSink::StandardError:
        return WriteStandardError(line);
    case TraceSink::None:
        break;
    }
    return true;
}

void WriteLine(TraceLevel level, TraceSession session, const wchar_t* sentence) {
    std::wstring line = FormatLine(level, session, sentence);
    ::OutputDebugStringW(line.c_str());

    std::shared_ptr<ActiveLog> log = CurrentLog();
    if (!log || log->settings.sink == TraceSink::None) return;
    if (level == TraceLevel::Debug && !log->settings.debug) return;
    // Lines dropped since the last one that went through are owned up to before it.
    unsigned long dropped = log->dropped.exchange(0);
    if (dropped != 0) {
        wchar_t notice[128];
        std::swprintf(notice, sizeof(notice) / sizeof(notice[0]),
                      L"%lu earlier line(s) were dropped: the log was busy or could not be written", dropped);
        if (!WriteToSink(*log, FormatLine(TraceLevel::Error, kNoTraceSession, notice))) {
            log->dropped += dropped + 1;
            return;
        }
    }
    if (!WriteToSink(*log, line)) ++log->dropped;
}

}  // namespace

TraceSession TakeTraceSessionNumber() { return ++g_lastSession; }

void RefreshTraceSettings() {
    LastErrorKeeper keepLastError;
    try {
        TraceSettings settings = ReadTraceSettings();
        ::AcquireSRWLockShared(&g_activeLock);
        bool unchanged = g_active && g_active->settings == settings;
        ::ReleaseSRWLockShared(&g_activeLock);
        if (!unchanged) {
            // A refused file is said where a debugger or a listener sees it, once per change.
            if (!settings.refusal.empty()) {
                ::OutputDebugStringW(FormatLine(TraceLevel::Error, kNoTraceSession, settings.refusal.c_str()).c_str());
            }
            if (settings.ownFolder) {
                const size_t folderEnd = settings.path.find_last_of(L'\\');
                MakeTraceLogFolder(settings.path.substr(0, folderEnd));
            }
            auto log = std::make_shared<ActiveLog>();
            if (settings.sink == TraceSink::File) log->file = std::make_unique<TraceFile>(settings.path);
            log->settings = std::move(settings);
            g_debug = log->settings.debug;
            ::AcquireSRWLockExclusive(&g_activeLock);
            std::swap(g_active, log);
            ::ReleaseSRWLockExclusive(&g_activeLock);
            // The old log (in `log`) goes when its last writer lets go, outside the lock.
        }
        g_loaded.store(true, std::memory_order_release);
    } catch (...) {
        // Out of memory: the previous settings stay.
    }
}

bool TraceEnabled(TraceLevel level) {
    if (level == TraceLevel::Error) return true;  // the debugger output always takes errors
    if (!g_loaded.load(std::memory_order_acquire)) RefreshTraceSettings();
    return g_debug.load();
}

void TraceLine(TraceLevel level, TraceSession session, const wchar_t* format, ...) {
    if (!TraceEnabled(level)) return;
    LastErrorKeeper keepLastError;
    std::unique_ptr<wchar_t[]> sentence(new (std::nothrow) wchar_t[kSentenceUnits]);
    if (!sentence) return;
    sentence[0] = L'\0';
    va_list args;
    va_start(args, format);
    int written = std::vswprintf(sentence.get(), kSentenceUnits, format, args);
    va_end(args);
    // C says a negative result; MinGW's own printf answers the length it would have needed.
    if (written < 0 || static_cast<size_t>(written) >= kSentenceUnits) {
        // Cut: the buffer holds as much as fitted; say so at its end.
        const wchar_t kCut[] = L" [cut]";
        size_t keep = kSentenceUnits - sizeof(kCut) / sizeof(kCut[0]);
        sentence[keep] = L'\0';
        std::wcscat(sentence.get(), kCut);
    }
    try {
        WriteLine(level, session, sentence.get());
    } catch (...) {
        // Out of memory: the line is lost, nothing else.
    }
}
