// The lines of standard input, read on a thread of their own so that the main thread can run its
// message loop (and print events) while it waits for the next line of a `shell` script.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class LineReader {
public:
    LineReader();
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Set while a line (or the end of input) waits to be taken.
    HANDLE Ready() const;
    // The next line (UTF-8, without its line end), or nothing when none waits; `ended` tells
    // that the input is over and every line was taken.
    std::optional<std::string> Take(bool& ended);
    // Input typed at a console (then a prompt is shown).
    bool FromConsole() const { return console_; }

private:
    struct Shared;
    static DWORD WINAPI ReadLoop(void* shared);

    // Held by the reader thread as well: a read that blocks on the console cannot be ended, so
    // the thread may outlive this object, until the process ends.
    std::shared_ptr<Shared> shared_;
    bool console_ = false;
};
