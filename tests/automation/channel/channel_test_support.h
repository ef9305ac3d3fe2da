// Shared pieces of the channel tests: short timings, protocol texts, a stopwatch.
#pragma once

#include <windows.h>

#include <string>

#include "automation/channel_timings.h"

// The product's polling rounds with waits short enough for a test.
inline ChannelTimings TestTimings() {
    ChannelTimings timings;
    timings.pipeWaitMs = 200;
    timings.pipeRetrySleepMs = 40;
    timings.startResponseMs = 1000;
    timings.startRoundMs = 300;
    timings.statusResponseMs = 1000;
    timings.shutdownResponseMs = 300;
    timings.scanResponseMs = 1000;
    timings.scanRoundMs = 300;
    timings.adapterQueryResponseMs = 1000;
    timings.connectResponseMs = 1000;
    timings.connectRoundMs = 300;
    return timings;
}

inline std::wstring OkResponse(const std::wstring& fields = std::wstring()) {
    std::wstring text = L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS";
    if (!fields.empty()) text += L"," + fields;
    return text;
}

inline std::wstring ErrorResponse(const std::wstring& error, const std::wstring& severity = L"ERROR") {
    return L"RESPONSE:KovaResponseMajor=" + severity + L",KovaResponseMinor=" + error;
}

// A manual-reset event that one thread sets and another waits on.
class Signal {
public:
    Signal() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() {
        if (event_) ::CloseHandle(event_);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void Set() { ::SetEvent(event_); }
    bool Wait(DWORD timeoutMs = 5000) const { return ::WaitForSingleObject(event_, timeoutMs) == WAIT_OBJECT_0; }

private:
    HANDLE event_;
};

class Stopwatch {
public:
    Stopwatch() { ::QueryPerformanceCounter(&start_); }
    int ElapsedMs() const {
        LARGE_INTEGER now, frequency;
        ::QueryPerformanceCounter(&now);
        ::QueryPerformanceFrequency(&frequency);
        return static_cast<int>((now.QuadPart - start_.QuadPart) * 1000 / frequency.QuadPart);
    }

private:
    LARGE_INTEGER start_;
};
