#include "tests/reliability/process_resources.h"

#include <tlhelp32.h>

#include <vector>

#include "base/unique_resource.h"
#include "tests/support/child_stand_ins.h"

namespace {

// Handle values are multiples of 4 and handed out lowest first, so a process with a few
// hundred handles has them all far below this.
const uintptr_t kHighestHandleValue = 0x10000;

}  // namespace

ProcessResources MeasureProcessResources() {
    ProcessResources figures;

    // Wine 8 answers 0 from GetProcessHandleCount, so the handles are counted by asking each
    // possible value whether it is open (GetHandleInformation is about the cheapest question).
    for (uintptr_t value = 4; value < kHighestHandleValue; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++figures.handles;
    }

    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snapshot.IsValid()) {
        const DWORD self = ::GetCurrentProcessId();
        THREADENTRY32 entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry)) {
            if (entry.th32OwnerProcessID == self) ++figures.threads;
        }
    }

    // Wine 8 answers 0 for PrivateUsage too, so the committed private regions of the address
    // space are added up by walking it.
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    auto* address = static_cast<const char*>(system.lpMinimumApplicationAddress);
    const auto* end = static_cast<const char*>(system.lpMaximumApplicationAddress);
    MEMORY_BASIC_INFORMATION region{};
    while (address < end && ::VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) figures.privateBytes += region.RegionSize;
        address = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }

    // Every heap of the process, the C runtime's among them, each walked under its own lock.
    std::vector<HANDLE> heaps(64);
    for (;;) {
        const DWORD count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
        if (count <= heaps.size()) {
            heaps.resize(count);
            break;
        }
        heaps.resize(count + 16);  // heaps made meanwhile
    }
    for (HANDLE heap : heaps) {
        if (!::HeapLock(heap)) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++figures.heapBlocks;
        }
        ::HeapUnlock(heap);
    }
    return figures;
}

uint32_t CountChildStandIns() {
    uint32_t count = 0;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid()) return 0;
    const DWORD self = ::GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (entry.th32ParentProcessID == self && ::lstrcmpiW(entry.szExeFile, L"KovaApp.exe") == 0) ++count;
    }
    return count;
}

bool WaitForNoChildStandIns(DWORD timeoutMs) { return WaitForChildStandInsToEnd(timeoutMs); }
