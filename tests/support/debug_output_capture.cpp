#include "tests/support/debug_output_capture.h"

#include <windows.h>

#include <mutex>

namespace {

constexpr DWORD kPrintException = 0x40010006;      // DBG_PRINTEXCEPTION_C
constexpr DWORD kWidePrintException = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

std::mutex g_lock;
std::wstring g_text;  // guarded by g_lock

LONG CALLBACK CatchDebugOutput(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->NumberParameters < 2 || !record->ExceptionInformation[1]) return EXCEPTION_CONTINUE_SEARCH;
    if (record->ExceptionCode == kWidePrintException) {
        std::lock_guard<std::mutex> hold(g_lock);
        g_text += reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
    } else if (record->ExceptionCode == kPrintException) {
        const char* narrow = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        const int length = ::MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
        if (length > 0) {
            std::wstring wide(static_cast<size_t>(length), L'\0');
            ::MultiByteToWideChar(CP_ACP, 0, narrow, -1, &wide[0], length);
            wide.resize(static_cast<size_t>(length - 1));
            std::lock_guard<std::mutex> hold(g_lock);
            g_text += wide;
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

DebugOutputCapture::DebugOutputCapture() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_text.clear();
    }
    handler_ = ::AddVectoredExceptionHandler(1, CatchDebugOutput);
}

DebugOutputCapture::~DebugOutputCapture() {
    if (handler_) ::RemoveVectoredExceptionHandler(handler_);
}

std::wstring DebugOutputCapture::Text() const {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_text;
}
