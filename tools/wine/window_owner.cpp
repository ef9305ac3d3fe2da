// kova_window_owner.exe: owns one message-only window for as long as a Wine prefix is up.
//
// Wine workaround. The first program of a prefix that creates a window starts Wine's desktop
// process, which inherits that program's standard output and error, and Wine ends the desktop
// again a moment after its last window owner has gone. Started by tools/wine/prefix.sh, detached
// and with its output going nowhere, this program brings the desktop up once, with nothing of a
// caller's to hold, and keeps it up until the prefix stops, so no test ever starts it.
//
//   kova_window_owner.exe          creates the window, tells the waiters, pumps until told to stop
//   kova_window_owner.exe /wait    waits until an owner's window exists (exit 0), at most 60 s
//   kova_window_owner.exe /stop    tells the running owner to end
#include <windows.h>

#include <cwchar>

namespace {

const wchar_t kReadyEvent[] = L"Local\\KovaWindowOwnerReady";
const wchar_t kStopEvent[] = L"Local\\KovaWindowOwnerStop";
const DWORD kWaitMs = 60000;

int Own() {
    HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, kStopEvent);
    if (!stop) return 1;
    // One owner per prefix: a second one leaves it to the first.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    HWND window = ::CreateWindowExW(0, L"STATIC", L"KovaWindowOwner", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (!window) return 2;
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
    if (ready) ::SetEvent(ready);
    for (;;) {
        const DWORD woke = ::MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) break;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }
    ::DestroyWindow(window);
    return 0;
}

int WaitForOwner() {
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
    if (!ready) return 1;
    return ::WaitForSingleObject(ready, kWaitMs) == WAIT_OBJECT_0 ? 0 : 3;
}

int StopOwner() {
    HANDLE stop = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, kStopEvent);
    if (!stop) return 0;  // none runs
    ::SetEvent(stop);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return Own();
    if (::_wcsicmp(argv[1], L"/wait") == 0) return WaitForOwner();
    if (::_wcsicmp(argv[1], L"/stop") == 0) return StopOwner();
    return 4;
}
