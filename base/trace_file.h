// A log file that several processes append to: each append holds a named mutex of the file's
// path while it opens, measures, rolls and writes, and gives up rather than wait long. The file
// is opened for each append and closed again (FILE_SHARE_DELETE and no handle kept), so another
// process can roll it at any moment and no writer keeps writing into the rolled copy.
//
// Only the log's own files are written or moved: a file that the log makes begins with
// kTraceFileFirstLine, and one that does not (someone else's file, a folder, a device) is never
// appended to or renamed. When the named file is not the log's, the lines go to a file beside
// it ("kova.log" -> "kova-2.log", up to "kova-9.log"), and the debugger output says so.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "base/unique_resource.h"

// The size at which a file rolls to "<name>.1" (replacing an older one of the log's own).
constexpr ULONGLONG kTraceFileCapBytes = 4ull * 1024 * 1024;
// The longest an append waits for another writer (in this or another process).
constexpr DWORD kTraceFileWaitMs = 100;
// The named file and the ones beside it that may take its lines.
constexpr int kTraceFileNames = 9;
// The first line of every file the log makes.
extern const char kTraceFileFirstLine[];

// The name of the mutex that serialises the writers of `path` in this logon session: derived
// from the full path, ignoring case, as the file system does.
std::wstring TraceFileMutexName(const std::wstring& path);
// The file that takes the lines when the ones before it are not the log's: `path` itself for
// 0, "<stem>-<n+1>.log" beside it for n.
std::wstring TraceFileName(const std::wstring& path, int index);

class TraceFile {
public:
    explicit TraceFile(std::wstring path, ULONGLONG capBytes = kTraceFileCapBytes);
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    const std::wstring& Path() const { return path_; }

    // Appends `bytes` as they are. False when the line was dropped: another writer held the
    // file too long, or no file of the log's own can be opened or written.
    bool Append(const std::string& bytes);

private:
    enum class Outcome { kWritten, kNotOurs, kFailed };
    Outcome AppendTo(const std::wstring& name, const std::string& bytes, bool mayRoll);
    // Tells the debugger output when the lines move to another file (or to none).
    void NoteFileInUse(int index);

    std::wstring path_;
    ULONGLONG capBytes_;
    UniqueHandle mutex_;
    std::atomic<int> inUse_{0};  // the index of the file that took the last line; -1: none
};
