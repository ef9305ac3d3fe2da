// Where the trace log goes and how much it says, as the user asked for it: the environment of
// the process first, then HKEY_CURRENT_USER\Software\Quimbel\KovaExtensions.
//   QUIMBEL_KOVA_LOG       / LogFile  (REG_SZ or REG_EXPAND_SZ): a file path, or "stderr"
//   QUIMBEL_KOVA_LOG_LEVEL / LogLevel (REG_SZ): "error" (the default) or "debug"
// An empty or missing value counts as not set; a level other than "debug" counts as "error".
#pragma once

#include <string>

enum class TraceSink { None, File, StandardError };

struct TraceSettings {
    TraceSink sink = TraceSink::None;
    std::wstring path;  // for TraceSink::File
    bool debug = false;

    bool operator==(const TraceSettings& other) const {
        return sink == other.sink && path == other.path && debug == other.debug;
    }
    bool operator!=(const TraceSettings& other) const { return !(*this == other); }
};

extern const wchar_t kTraceLogVariable[];       // "QUIMBEL_KOVA_LOG"
extern const wchar_t kTraceLevelVariable[];     // "QUIMBEL_KOVA_LOG_LEVEL"
extern const wchar_t kTraceSettingsKeyPath[];   // "Software\Quimbel\KovaExtensions" under HKCU

TraceSettings ReadTraceSettings();
