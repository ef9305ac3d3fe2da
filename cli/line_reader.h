// The lines of standard input, read on a thread of their own so that the main thread can run its
// message loop (and print events) while it waits for the next line of a `shell` script.
//
// From a pipe or a file the thread reads ahead. At a console it reads one line when it is asked,
// as cmd does: the console edits and echoes the line from the place where the read begins, so a
// read that began before the last output and the prompt would draw what is typed over them.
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

    // Console input only. Signalled while the console holds input records; KeyWaiting() tells
    // whether one of them is a key that starts a line (and drops the others).
    HANDLE ConsoleInput() const { return console_ ? input_ : nullptr; }
    bool KeyWaiting();
    // Console input only: read the next line. Until it is taken the console edits and echoes it.
    void Request();
    bool Reading() const;

private:
    struct Shared;
    static DWORD WINAPI ReadLoop(void* shared);

    // Held by the reader thread as well: a read that blocks on the console cannot be ended, so
    // the thread may outlive this object, until the process ends.
    std::shared_ptr<Shared> shared_;
    HANDLE input_ = nullptr;
    bool console_ = false;
    DWORD savedMode_ = 0;
};
