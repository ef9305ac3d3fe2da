// What the test process holds right now: open handles, threads, committed private memory and
// the blocks in use in its heaps, counted so that the figures mean the same on Windows and
// under Wine.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct ProcessResources {
    uint32_t handles = 0;
    uint32_t threads = 0;
    uint64_t privateBytes = 0;
    // One more for every allocation that is not freed, whatever its size; committed memory
    // moves only in the heap's steps (64 KiB under Wine).
    uint64_t heapBlocks = 0;
};

ProcessResources MeasureProcessResources();

// Stand-in applications started by this process that still run.
uint32_t CountChildStandIns();
// Waits until none runs; false when one still does after `timeoutMs`.
bool WaitForNoChildStandIns(DWORD timeoutMs);
