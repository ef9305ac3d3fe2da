#include "host/uninstall_entries.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "base/registry_key.h"

const wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kKovaShortDisplayName[] = L"Quimbel(R) Kova";
const wchar_t kKovaLongDisplayName[] = L"Quimbel(R) Sendora";

namespace {

// The registry's longest key name, and its NUL.
constexpr DWORD kEntryNameChars = 255 + 1;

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

// The state of one walk across the views.
struct Walk {
    AcceptedDisplayNames names;
    UninstallEntryStep& step;
    ValueBufferAllocator allocate;
    const wchar_t* keyPath;
    bool searched;      // the key of a view could be read
    KovaLookup lookup;  // the last cause met, and the last entry with an accepted name
};

// How a failure and the lookup name a key of the walk: "HKLM\<path>" and the view.
std::wstring KeyText(const std::wstring& path, REGSAM view) { return L"HKLM\\" + path + ViewText(view); }

// One view's walk: Found or OutOfMemory end the whole walk, NotFound goes on with the next view.
LookupResult WalkView(REGSAM view, Walk& walk) {
    UniqueHkey uninstall;
    const LONG opened = OpenRegistryKey(HKEY_LOCAL_MACHINE, walk.keyPath, KEY_READ | view, uninstall);
    if (opened != ERROR_SUCCESS) {
        walk.lookup.cause = L"RegOpenKeyExW(" + KeyText(walk.keyPath, view) + L") failed with error " +
                            std::to_wstring(opened);
        return LookupResult::NotFound;
    }
    DWORD subKeys = 0;
    const LONG counted = ::RegQueryInfoKeyW(uninstall.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    if (counted != ERROR_SUCCESS) {
        walk.lookup.cause = L"RegQueryInfoKeyW(" + KeyText(walk.keyPath, view) + L") failed with error " +
                            std::to_wstring(counted);
        return LookupResult::NotFound;
    }
    walk.searched = true;
    // Bounded by the count of the moment, so that a name that keeps failing cannot hold the walk.
    for (DWORD index = 0; index < subKeys; ++index) {
        wchar_t entryName[kEntryNameChars];
        DWORD nameChars = kEntryNameChars;
        const LONG named = ::RegEnumKeyExW(uninstall.Get(), index, entryName, &nameChars, nullptr, nullptr, nullptr,
                                           nullptr);
        if (named == ERROR_NO_MORE_ITEMS) break;  // entries went away while the walk ran
        if (named != ERROR_SUCCESS) continue;     // a name that does not fit or cannot be read

        UniqueHkey entry;
        if (OpenRegistryKey(uninstall.Get(), entryName, KEY_READ | view, entry) != ERROR_SUCCESS) continue;

        DWORD largestValueBytes = 0;
        if (::RegQueryInfoKeyW(entry.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &largestValueBytes, nullptr, nullptr) != ERROR_SUCCESS) {
            continue;
        }
        // Whole characters for an odd byte count, and one more for the NUL.
        std::size_t count = (static_cast<std::size_t>(largestValueBytes) + 1) / sizeof(wchar_t) + 1;
        std::unique_ptr<wchar_t[]> chars = walk.allocate(count);
        if (!chars) return LookupResult::OutOfMemory;
        EntryValueBuffer buffer(std::move(chars), count);

        if (!buffer.Read(entry.Get(), L"DisplayName") || !IsAcceptedDisplayName(buffer.Text(), walk.names)) continue;
        walk.lookup.entry = KeyText(std::wstring(walk.keyPath) + L"\\" + entryName, view);
        std::wstring declined;
        if (walk.step.Decide(entry.Get(), buffer, declined)) return LookupResult::Found;
        if (!declined.empty()) walk.lookup.cause = std::move(declined);
    }
    return LookupResult::NotFound;
}

}  // namespace

KovaLookup WalkUninstallEntries(AcceptedDisplayNames names, UninstallEntryStep& step, ValueBufferAllocator allocate,
                                const wchar_t* keyPath) {
    Walk walk{names, step, allocate, keyPath, false, KovaLookup()};
    for (REGSAM view : kUninstallViews) {
        const LookupResult result = WalkView(view, walk);
        if (result == LookupResult::NotFound) continue;
        walk.lookup.result = result;
        walk.lookup.cause.clear();
        if (result == LookupResult::OutOfMemory) walk.lookup.entry.clear();
        return walk.lookup;
    }
    // When no entry has the name, that is the cause; otherwise a step said why it declined (or
    // a view's key could not be read).
    if (walk.searched && walk.lookup.entry.empty()) {
        walk.lookup.cause = L"no entry under " + KeyText(keyPath, 0) + kSearchedViewsText + L" has the DisplayName \"" +
                            kKovaShortDisplayName + L"\"";
        if (names == AcceptedDisplayNames::ShortOrLong) {
            walk.lookup.cause += std::wstring(L" or \"") + kKovaLongDisplayName + L"\"";
        }
    }
    return walk.lookup;
}
