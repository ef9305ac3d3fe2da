// Where the trace log goes and how much it says. Each setting is taken from the first place
// that has it:
//   an ordinary process: the environment, then HKEY_CURRENT_USER\Software\Quimbel\KovaExtensions,
//     then the machine policy;
//   an elevated process (base/process_elevation.h): the machine policy alone, for the
//     environment and the user's key are the unelevated side's to write. The policy is
//     HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Quimbel\KovaExtensions, which only administrators
//     write; its REG_EXPAND_SZ values are not expanded there (the environment is not read).
//
//   QUIMBEL_KOVA_LOG       / LogFile  (REG_SZ or REG_EXPAND_SZ): where
//       "stderr"; a full path (C:\... or \\server\share\...); or a bare file name, which puts
//       the file into the component's own folder (base/trace_folder.h). The file name must end
//       in ".log"; anything else is refused, and the refusal goes to the debugger output.
//   QUIMBEL_KOVA_LOG_LEVEL / LogLevel (REG_SZ): "error" or "debug"; another text counts as
//       "error". A level without a file puts the log into the own folder, as
//       QuimbelKovaExtensions.log.
// An empty or missing value counts as not set.
#pragma once

#include <string>

enum class TraceSink { None, File, StandardError };

struct TraceSettings {
    TraceSink sink = TraceSink::None;
    std::wstring path;       // for TraceSink::File: a full path
    bool ownFolder = false;  // the file is in the component's own folder, made when missing
    bool debug = false;
    std::wstring refusal;    // a file that was named and refused, and why; empty when none was

    bool operator==(const TraceSettings& other) const {
        return sink == other.sink && path == other.path && ownFolder == other.ownFolder && debug == other.debug &&
               refusal == other.refusal;
    }
    bool operator!=(const TraceSettings& other) const { return !(*this == other); }
};

extern const wchar_t kTraceLogVariable[];       // "QUIMBEL_KOVA_LOG"
extern const wchar_t kTraceLevelVariable[];     // "QUIMBEL_KOVA_LOG_LEVEL"
extern const wchar_t kTraceSettingsKeyPath[];   // "Software\Quimbel\KovaExtensions" under HKCU
extern const wchar_t kTracePolicyKeyPath[];     // "SOFTWARE\Policies\Quimbel\KovaExtensions" under HKLM
extern const wchar_t kTraceDefaultFileName[];   // "QuimbelKovaExtensions.log"

// Whether `path` names a file of the log's own kind: its name ends in ".log" after something,
// and no ':' past a drive names a stream of another file.
bool IsTraceLogFileName(const std::wstring& path);

// As the process's elevation allows.
TraceSettings ReadTraceSettings();
// As an elevated process (the policy alone) or an ordinary one reads them.
TraceSettings ReadTraceSettings(bool elevated);
