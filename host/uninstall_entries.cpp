#include "host/uninstall_entries.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "base/failure_cause.h"
#include "base/registry_key.h"

const wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kKovaShortDisplayName[] = L"Quimbel(R) Kova";
const wchar_t kKovaLongDisplayName[] = L"Quimbel(R) Sendora";

namespace {

// RegEnumKeyW's buffer; a longer sub-key name ends the walk.
constexpr DWORD kEntryNameChars = 255;

// The registry views read, in order. A 64-bit build reads its own view and then the 32-bit view,
// where a 32-bit installer leaves its entry; a 32-bit build reads only its own view (the 32-bit
// view on 64-bit Windows).
#ifdef _WIN64
constexpr REGSAM kUninstallViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
const wchar_t kSearchedViewsText[] = L" (64-bit and 32-bit views)";
#else
constexpr REGSAM kUninstallViews[] = {0};
const wchar_t kSearchedViewsText[] = L"";
#endif

// How a failure names the view it read ("" for the process's own view).
const wchar_t* ViewText(REGSAM view) {
    if (view == KEY_WOW64_64KEY) return L" (64-bit view)";
    if (view == KEY_WOW64_32KEY) return L" (32-bit view)";
    return L"";
}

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

namespace {

// One view's walk: Found or OutOfMemory end the whole walk, NotFound goes on with the next view.
// `searched` is set when the view's key could be read, `named` when an entry had an accepted name.
LookupResult WalkView(REGSAM view, const wchar_t* keyPath, AcceptedDisplayNames names, UninstallEntryStep& step,
                      ValueBufferAllocator allocate, bool& searched, bool& named) {
    UniqueHkey uninstall;
    LONG opened = OpenRegistryKey(HKEY_LOCAL_MACHINE, keyPath, KEY_READ | view, uninstall);
    if (opened != ERROR_SUCCESS) {
        NoteFailureCause(L"RegOpenKeyExW(HKLM\\%ls%ls) failed with error %ld", keyPath, ViewText(view), opened);
        return LookupResult::NotFound;
    }
    searched = true;
    for (DWORD index = 0;; ++index) {
        wchar_t entryName[kEntryNameChars];
        if (::RegEnumKeyW(uninstall.Get(), index, entryName, kEntryNameChars) != ERROR_SUCCESS) break;

        UniqueHkey entry;
        if (OpenRegistryKey(uninstall.Get(), entryName, KEY_READ | view, entry) != ERROR_SUCCESS) continue;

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
    return LookupResult::NotFound;
}

}  // namespace

LookupResult WalkUninstallEntries(AcceptedDisplayNames names, UninstallEntryStep& step,
                                  ValueBufferAllocator allocate, const wchar_t* keyPath) {
    bool searched = false;
    bool named = false;
    for (REGSAM view : kUninstallViews) {
        LookupResult result = WalkView(view, keyPath, names, step, allocate, searched, named);
        if (result != LookupResult::NotFound) return result;
    }
    // When no entry has the name, that is the cause; otherwise the step noted why it declined
    // (or the key could not be opened).
    if (searched && !named) {
        NoteFailureCause(names == AcceptedDisplayNames::ShortOrLong
                             ? L"no entry under HKLM\\%ls%ls has the DisplayName \"%ls\" or \"%ls\""
                             : L"no entry under HKLM\\%ls%ls has the DisplayName \"%ls\"",
                         keyPath, kSearchedViewsText, kKovaShortDisplayName, kKovaLongDisplayName);
    }
    return LookupResult::NotFound;
}
