// A spinner on standard error while a long wait runs (scanning, connecting, starting the
// application), shown only when standard error is a console so that piped output stays clean.
#pragma once

#include <windows.h>

#include <string>

class Progress {
public:
    // Shows `label` with a spinner until the object goes; nothing when `enabled` is false or
    // standard error is not a console.
    Progress(bool enabled, const std::wstring& label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool Active() const { return console_ != nullptr; }
    // How often Tick wants to run.
    static constexpr DWORD kTickMs = 120;
    void Tick();
    // Clears the line, so that another line can be written to the console; the next Tick
    // draws it again.
    void Clear();

private:
    void Write(const std::wstring& text);

    HANDLE console_ = nullptr;
    std::wstring label_;
    unsigned frame_ = 0;
    bool drawn_ = false;
};

// The one spinner in use, cleared by any output that goes to the console meanwhile.
Progress* CurrentProgress();
