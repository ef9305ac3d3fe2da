#include "base/trace_file.h"

#include <cwchar>

#include "base/ascii_case.h"
#include "base/file_paths.h"

namespace {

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

UniqueHandle OpenForAppend(const std::wstring& path) {
    return UniqueHandle(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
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

TraceFile::TraceFile(std::wstring path, ULONGLONG capBytes)
    : path_(std::move(path)), rolledPath_(path_ + L".1"), capBytes_(capBytes) {
    mutex_.Reset(::CreateMutexW(nullptr, FALSE, TraceFileMutexName(path_).c_str()));
}

bool TraceFile::Append(const std::string& bytes) {
    if (!mutex_.IsValid() || bytes.empty()) return false;
    MutexTurn turn(mutex_.Get());
    if (!turn.Owned()) return false;

    UniqueHandle file = OpenForAppend(path_);
    if (!file.IsValid()) return false;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0 &&
        static_cast<ULONGLONG>(size.QuadPart) + bytes.size() > capBytes_) {
        file.Reset();
        Roll();
        file = OpenForAppend(path_);
        if (!file.IsValid()) return false;
    }
    DWORD written = 0;
    return ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

void TraceFile::Roll() {
    ::MoveFileExW(path_.c_str(), rolledPath_.c_str(), MOVEFILE_REPLACE_EXISTING);
}
