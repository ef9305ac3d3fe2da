// What this process sends to a debugger (OutputDebugStringW/A) while the capture lives, caught
// by a vectored exception handler as the platform raises it (DBG_PRINTEXCEPTION_C, or the wide
// form). Lines of every thread arrive: look for a text of the test's own.
#pragma once

#include <string>

class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Everything caught so far, as UTF-16 (a narrow text as the ANSI code page reads).
    std::wstring Text() const;
    bool Contains(const std::wstring& text) const { return Text().find(text) != std::wstring::npos; }

private:
    void* handler_;
};
