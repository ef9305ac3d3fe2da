// The walk over the entries of the Windows list of installed programs (the Uninstall key of
// HKEY_LOCAL_MACHINE) that finds the Kova application's entry. The lookups of
// host/kova_discovery.h each run it with a step of their own.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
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
// the lookup, which then reads no further entry.
class UninstallEntryStep {
public:
    virtual bool Decide(HKEY entry, EntryValueBuffer& buffer) = 0;

protected:
    ~UninstallEntryStep() = default;
};

// Visits the entries in the order RegEnumKeyW gives them until `step` decides one; a 64-bit
// build visits those of the 64-bit registry view and then those of the 32-bit view. Found when
// an entry decided, OutOfMemory when an entry's value buffer could not be allocated (the walk
// ends there), NotFound otherwise: registry failures only make an entry not count or end the
// walk.
LookupResult WalkUninstallEntries(AcceptedDisplayNames names, UninstallEntryStep& step,
                                  ValueBufferAllocator allocate = &AllocateValueBuffer,
                                  const wchar_t* keyPath = kUninstallKeyPath);
