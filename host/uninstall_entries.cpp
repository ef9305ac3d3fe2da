#include "host/uninstall_entries.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "base/failure_cause.h"
#include "base/scoped_registry_key.h"

const wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kKovaShortDisplayName[] = L"Quimbel(R) Kova";
const wchar_t kKovaLongDisplayName[] = L"Quimbel(R) Sendora";

namespace {

// RegEnumKeyW's buffer; a longer sub-key name ends the walk.
constexpr DWORD kEntryNameChars = 255;

bool IsAcceptedDisplayName(const wchar_t* name, AcceptedDisplayNames names) {
    if (std::wcscmp(name, kKovaShortDisplayName) == 0) return true;
    return names == AcceptedDisplayNames::ShortOrLong && std::wcscmp(name, kKovaLongDisplayName) == 0;
}

}  // namespace

std::unique_ptr<wchar_t[]> AllocateValueBuffer(std::size_t count) {
    return std::unique_ptr<wchar_t[]>(new (std::nothrow) wchar_t[count]());
}

bool EntryValueBuffer::Read(HKEY key, const wchar_t* name) {
    // Zeroed before every read: a stored string need not end with a NUL, and the previous
    // value must not show through behind a shorter one.
    std::memset(chars_.get(), 0, count_ * sizeof(wchar_t));
    DWORD bytes = static_cast<DWORD>((count_ - 1) * sizeof(wchar_t));
    LONG result = ::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(chars_.get()), &bytes);
    if (result != ERROR_SUCCESS) {
        chars_[0] = L'\0';
        return false;
    }
    return true;
}

LookupResult WalkUninstallEntries(AcceptedDisplayNames names, UninstallEntryStep& step,
                                  ValueBufferAllocator allocate) {
    ScopedRegistryKey uninstall;
    LONG opened = uninstall.Open(HKEY_LOCAL_MACHINE, kUninstallKeyPath, KEY_READ);
    if (opened != ERROR_SUCCESS) {
        NoteFailureCause(L"RegOpenKeyExW(HKLM\\%ls) failed with error %ld", kUninstallKeyPath, opened);
        return LookupResult::NotFound;
    }
    // When no entry has the name, that is the cause; otherwise the step noted why it declined.
    bool named = false;
    for (DWORD index = 0;; ++index) {
        wchar_t entryName[kEntryNameChars];
        if (::RegEnumKeyW(uninstall.Get(), index, entryName, kEntryNameChars) != ERROR_SUCCESS) break;

        ScopedRegistryKey entry;
        if (entry.Open(uninstall.Get(), entryName, KEY_READ) != ERROR_SUCCESS) continue;

        DWORD largestValueBytes = 0;
        if (::RegQueryInfoKeyW(entry.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &largestValueBytes, nullptr, nullptr) != ERROR_SUCCESS) {
            continue;
        }
        // Whole characters for an odd byte count, and one more for the NUL.
        std::size_t count = (static_cast<std::size_t>(largestValueBytes) + 1) / sizeof(wchar_t) + 1;
        std::unique_ptr<wchar_t[]> chars = allocate(count);
        if (!chars) return LookupResult::OutOfMemory;
        EntryValueBuffer buffer(std::move(chars), count);

        if (!buffer.Read(entry.Get(), L"DisplayName") || !IsAcceptedDisplayName(buffer.Text(), names)) continue;
        named = true;
        if (step.Decide(entry.Get(), buffer)) return LookupResult::Found;
    }
    if (!named) {
        NoteFailureCause(names == AcceptedDisplayNames::ShortOrLong
                             ? L"no entry under HKLM\\%ls has the DisplayName \"%ls\" or \"%ls\""
                             : L"no entry under HKLM\\%ls has the DisplayName \"%ls\"",
                         kUninstallKeyPath, kKovaShortDisplayName, kKovaLongDisplayName);
    }
    return LookupResult::NotFound;
}
