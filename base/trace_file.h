// A log file that several processes append to: each append holds a named mutex of the file's
// path while it opens, measures, rolls and writes, and gives up rather than wait long. The file
// is opened for each append and closed again (FILE_SHARE_DELETE and no handle kept), so another
// process can roll it at any moment and no writer keeps writing into the rolled copy.
#pragma once

#include <windows.h>

#include <string>

#include "base/unique_resource.h"

// The size at which the file rolls to "<path>.1" (replacing an older one).
constexpr ULONGLONG kTraceFileCapBytes = 4ull * 1024 * 1024;
// The longest an append waits for another writer (in this or another process).
constexpr DWORD kTraceFileWaitMs = 100;

// The name of the mutex that serialises the writers of `path` in this logon session: derived
// from the full path, ignoring case, as the file system does.
std::wstring TraceFileMutexName(const std::wstring& path);

class TraceFile {
public:
    explicit TraceFile(std::wstring path, ULONGLONG capBytes = kTraceFileCapBytes);
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    const std::wstring& Path() const { return path_; }

    // Appends `bytes` as they are. False when the line was dropped: another writer held the
    // file too long, or the file cannot be opened or written.
    bool Append(const std::string& bytes);

private:
    // Moves the file to the ".1" name; on failure (a reader holds the old copy open) the file
    // just grows on, and the next append tries again.
    void Roll();

    std::wstring path_;
    std::wstring rolledPath_;
    ULONGLONG capBytes_;
    UniqueHandle mutex_;
};
