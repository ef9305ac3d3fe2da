// The walk over the entries of the Windows list of installed programs (the Uninstall key of
// HKEY_LOCAL_MACHINE) that finds the Kova application's entry. The lookups of
// host/kova_discovery.h each run it with a step of their own.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "host/kova_discovery.h"

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall" under HKEY_LOCAL_MACHINE.
extern const wchar_t kUninstallKeyPath[];
// The display names under which the Kova application's installer registers it.
extern const wchar_t kKovaShortDisplayName[];  // "Quimbel(R) Kova"
extern const wchar_t kKovaLongDisplayName[];   // "Quimbel(R) Sendora"

enum class AcceptedDisplayNames { ShortOnly, ShortOrLong };

// Allocates a zeroed array of `count` characters; null when there is no memory.
using ValueBufferAllocator = std::unique_ptr<wchar_t[]> (*)(std::size_t count);
std::unique_ptr<wchar_t[]> AllocateValueBuffer(std::size_t count);

// Room for the largest value of one entry and a terminating NUL.
class EntryValueBuffer {
public:
    EntryValueBuffer(std::unique_ptr<wchar_t[]> chars, std::size_t count)
        : chars_(std::move(chars)), count_(count) {}

    // Reads value `name` of `key`, of any type, as text. False when it cannot be read or does
    // not fit; the buffer then holds an empty text.
    bool Read(HKEY key, const wchar_t* name);
    // The text of the last read, up to its first NUL.
    const wchar_t* Text() const { return chars_.get(); }

private:
    std::unique_ptr<wchar_t[]> chars_;
    std::size_t count_;
};

// What a lookup does with an entry whose display name it accepts: true when the entry decides
// the lookup, which then reads no further entry; otherwise `cause` may say why it did not.
class UninstallEntryStep {
public:
    virtual bool Decide(HKEY entry, EntryValueBuffer& buffer, std::wstring& cause) = 0;

protected:
    ~UninstallEntryStep() = default;
};

// Visits the entries in the order the registry enumerates them until `step` decides one; a
// 64-bit build visits those of the 64-bit registry view and then those of the 32-bit view.
// Found when an entry decided, OutOfMemory when an entry's value buffer could not be allocated
// (the walk ends there), NotFound otherwise: registry failures only make an entry not count or
// a view not read. A sub-key whose name cannot be read is passed over, not the end of the walk.
// The cause of a NotFound is the last one met: a view that could not be opened, a step's, or
// that no entry had an accepted display name.
KovaLookup WalkUninstallEntries(AcceptedDisplayNames names, UninstallEntryStep& step,
                                ValueBufferAllocator allocate = &AllocateValueBuffer,
                                const wchar_t* keyPath = kUninstallKeyPath);
