#include "tests/support/child_stand_ins.h"

#include <algorithm>

#include "tests/support/child_processes.h"
#include "tests/support/message_window.h"

std::vector<UniqueHandle> RunningChildStandIns() {
    std::vector<UniqueHandle> children;
    for (DWORD id : ChildProcesses(::GetCurrentProcessId(), L"KovaApp.exe")) {
        UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
        if (process.IsValid()) children.push_back(std::move(process));
    }
    return children;
}

bool WaitForChildStandInsToEnd(DWORD timeoutMs, MessageWindow* window) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        std::vector<UniqueHandle> children = RunningChildStandIns();
        if (children.empty()) return true;
        std::vector<HANDLE> handles;
        for (const UniqueHandle& child : children) handles.push_back(child.Get());
        const DWORD count = static_cast<DWORD>(std::min<size_t>(handles.size(), MAXIMUM_WAIT_OBJECTS));
        const ULONGLONG now = ::GetTickCount64();
        const DWORD remaining = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        // All of them; with a window, the first of them or a message.
        const DWORD woke = window ? ::MsgWaitForMultipleObjects(count, handles.data(), FALSE, remaining, QS_ALLINPUT)
                                  : ::WaitForMultipleObjects(count, handles.data(), TRUE, remaining);
        if (window) window->PumpFor(0);
        if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) return RunningChildStandIns().empty();
    }
}
