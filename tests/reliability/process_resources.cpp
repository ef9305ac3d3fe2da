#include "tests/reliability/process_resources.h"

#include <tlhelp32.h>

#include "base/unique_resource.h"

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

bool WaitForNoChildStandIns(DWORD timeoutMs) {
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        if (CountChildStandIns() == 0) return true;
        if (::GetTickCount64() - start >= timeoutMs) return false;
        ::Sleep(25);
    }
}
