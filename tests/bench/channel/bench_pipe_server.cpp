// The other process of the channel benchmark: serves a message-type pipe, one client after the
// other, and answers
//   PING:...     with the same text (the raw round trip),
//   STATUS:...   with a successful STATUS response,
//   FLOOD:<n>    with n adapter-discovered notifications.
// Usage: bench_pipe_server <pipe name> <sessions>; ends after that many clients have gone.
#include <windows.h>

#include <cwchar>
#include <string>

#include "base/unique_resource.h"

namespace {

bool WriteMessage(HANDLE pipe, const std::wstring& text) {
    DWORD written = 0;
    return ::WriteFile(pipe, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr) &&
           written == text.size() * sizeof(wchar_t);
}

void Serve(HANDLE pipe) {
    wchar_t buffer[1024];
    for (;;) {
        DWORD bytes = 0;
        if (!::ReadFile(pipe, buffer, sizeof(buffer), &bytes, nullptr) || bytes == 0) return;
        const std::wstring request(buffer, bytes / sizeof(wchar_t));
        if (request.compare(0, 5, L"PING:") == 0) {
            if (!WriteMessage(pipe, request)) return;
        } else if (request.compare(0, 7, L"STATUS:") == 0) {
            if (!WriteMessage(pipe, L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,"
                                    L"KovaStatusConnected=false,KovaMessageVersion=v2.1,"
                                    L"KovaDefaultAdapterId=BENCH-ADAPTER-0")) {
                return;
            }
        } else if (request.compare(0, 6, L"FLOOD:") == 0) {
            const long count = std::wcstol(request.c_str() + 6, nullptr, 10);
            for (long i = 0; i < count; ++i) {
                if (!WriteMessage(pipe, L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=BENCH-ADAPTER-" + std::to_wstring(i))) {
                    return;
                }
            }
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
    const int sessions = std::wcstol(argv[2], nullptr, 10);
    for (int session = 0; session < sessions; ++session) {
        UniqueHandle pipe(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536,
                                             0, nullptr));
        if (!pipe.IsValid()) return 1;
        if (!::ConnectNamedPipe(pipe.Get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return 1;
        Serve(pipe.Get());
        ::FlushFileBuffers(pipe.Get());
        ::DisconnectNamedPipe(pipe.Get());
    }
    return 0;
}
