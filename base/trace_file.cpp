#include "base/trace_file.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "base/ascii_case.h"
#include "base/file_paths.h"

const char kTraceFileFirstLine[] = "# Quimbel(R) Kova Extensions trace log\r\n";

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const size_t kFirstLineBytes = sizeof(kTraceFileFirstLine) - 1;

// Releases the mutex of one append on every path.
class MutexTurn {
public:
    explicit MutexTurn(HANDLE mutex) : mutex_(mutex) {
        // An abandoned mutex (a writer died mid-append) is ours all the same; at worst its
        // last line is cut.
        DWORD waited = ::WaitForSingleObject(mutex_, kTraceFileWaitMs);
        owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~MutexTurn() {
        if (owned_) ::ReleaseMutex(mutex_);
    }
    MutexTurn(const MutexTurn&) = delete;
    MutexTurn& operator=(const MutexTurn&) = delete;
    bool Owned() const { return owned_; }

private:
    HANDLE mutex_;
    bool owned_ = false;
};

// Whether the open file is one of the log's own: a file on disk that begins with its first
// line. Read through the handle that will be used, so the answer is about that very file.
bool IsOurs(HANDLE file) {
    if (::GetFileType(file) != FILE_TYPE_DISK) return false;
    char start[sizeof(kTraceFileFirstLine)] = {};
    OVERLAPPED at{};  // offset 0, whatever the handle's position
    DWORD read = 0;
    return ::ReadFile(file, start, static_cast<DWORD>(kFirstLineBytes), &read, &at) && read == kFirstLineBytes &&
           std::memcmp(start, kTraceFileFirstLine, kFirstLineBytes) == 0;
}

bool WriteAll(HANDLE file, const char* bytes, size_t size) {
    DWORD written = 0;
    return ::WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

// Renames the open file to `target`, never over a file that is there.
bool RenameHandle(HANDLE file, const std::wstring& target) {
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.data(), nameBytes);
    return ::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

enum class RollResult { kRolled, kTargetNotOurs, kBusy };

// Moves `name` (the log's own file) to "<name>.1". An older ".1" goes first, and only when it
// is the log's own; each file is checked and moved through one handle, so what was checked is
// what moves. A reader that holds either file without FILE_SHARE_DELETE makes it kBusy: the
// file grows on, and the next append tries again.
RollResult Roll(const std::wstring& name) {
    const DWORD access = DELETE | FILE_READ_DATA | FILE_READ_ATTRIBUTES;
    UniqueHandle current(::CreateFileW(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!current.IsValid() || !IsOurs(current.Get())) return RollResult::kBusy;

    const std::wstring rolledName = name + L".1";
    UniqueHandle older(::CreateFileW(rolledName.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (older.IsValid()) {
        if (!IsOurs(older.Get())) return RollResult::kTargetNotOurs;
        FILE_DISPOSITION_INFO remove{TRUE};
        if (!::SetFileInformationByHandle(older.Get(), FileDispositionInfo, &remove, sizeof(remove))) {
            return RollResult::kBusy;
        }
        older.Reset();
    } else {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED) return RollResult::kTargetNotOurs;  // a folder, or a file kept from us
        if (error != ERROR_FILE_NOT_FOUND) return RollResult::kBusy;
    }
    // Whatever took the name since is not overwritten: the rename fails then.
    return RenameHandle(current.Get(), rolledName) ? RollResult::kRolled : RollResult::kBusy;
}

}  // namespace

std::wstring TraceFileMutexName(const std::wstring& path) {
    // FNV-1a over the upper-cased full path: a short name that every process derives alike.
    const std::wstring full = FullPathOf(path);
    std::wstring key = UpperAsciiLetters(full.empty() ? path : full);
    unsigned long long hash = 14695981039346656037ull;
    for (wchar_t ch : key) {
        hash ^= static_cast<unsigned long long>(ch);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, sizeof(name) / sizeof(name[0]), L"Local\\QuimbelKovaExtensionsLog-%016llX", hash);
    return name;
}

std::wstring TraceFileName(const std::wstring& path, int index) {
    if (index == 0) return path;
    // The settings allow only names that end in ".log".
    const size_t stemEnd = path.size() >= 4 ? path.size() - 4 : path.size();
    return path.substr(0, stemEnd) + L"-" + std::to_wstring(index + 1) + path.substr(stemEnd);
}

TraceFile::TraceFile(std::wstring path, ULONGLONG capBytes) : path_(std::move(path)), capBytes_(capBytes) {
    mutex_.Reset(::CreateMutexW(nullptr, FALSE, TraceFileMutexName(path_).c_str()));
}

bool TraceFile::Append(const std::string& bytes) {
    if (!mutex_.IsValid() || bytes.empty()) return false;
    MutexTurn turn(mutex_.Get());
    if (!turn.Owned()) return false;

    for (int index = 0; index < kTraceFileNames; ++index) {
        switch (AppendTo(TraceFileName(path_, index), bytes, true)) {
        case Outcome::kWritten: NoteFileInUse(index); return true;
        case Outcome::kFailed: return false;
        case Outcome::kNotOurs: break;
        }
    }
    NoteFileInUse(-1);
    return false;
}

TraceFile::Outcome TraceFile::AppendTo(const std::wstring& name, const std::string& bytes, bool mayRoll) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file.
    UniqueHandle file(::CreateFileW(name.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        // A folder of that name, or a file that we may not write, is not the log's.
        return ::GetLastError() == ERROR_ACCESS_DENIED ? Outcome::kNotOurs : Outcome::kFailed;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        // Made just now, under the writers' mutex: it becomes the log's by its first line.
        if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return Outcome::kNotOurs;
        if (!WriteAll(file.Get(), kTraceFileFirstLine, kFirstLineBytes)) return Outcome::kFailed;
    } else if (!IsOurs(file.Get())) {
        return Outcome::kNotOurs;
    }

    LARGE_INTEGER size{};
    if (mayRoll && ::GetFileSizeEx(file.Get(), &size) && static_cast<ULONGLONG>(size.QuadPart) > kFirstLineBytes &&
        static_cast<ULONGLONG>(size.QuadPart) + bytes.size() > capBytes_) {
        file.Reset();
        switch (Roll(name)) {
        case RollResult::kTargetNotOurs: return Outcome::kNotOurs;  // this name cannot roll: the next one
        case RollResult::kRolled:
        case RollResult::kBusy: return AppendTo(name, bytes, false);
        }
    }
    return WriteAll(file.Get(), bytes.data(), bytes.size()) ? Outcome::kWritten : Outcome::kFailed;
}

void TraceFile::NoteFileInUse(int index) {
    if (inUse_.exchange(index) == index) return;
    std::wstring note = L"Quimbel Kova Extensions: the trace log " + path_;
    if (index < 0) {
        note += L" and the files beside it are not the log's own: its lines are dropped\r\n";
    } else if (index == 0) {
        note += L" takes the log's lines again\r\n";
    } else {
        note += L" is not the log's own file: its lines go to " + TraceFileName(path_, index) + L"\r\n";
    }
    ::OutputDebugStringW(note.c_str());
}
