// kova.exe started as a user starts it, with its standard streams on pipes: the tests read what
// it prints while it runs and after it ends, and its exit code.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

class KovaRun {
public:
    // `arguments` follow the program's path; `input` is written to its standard input, which
    // is then closed; `creationFlags` go to CreateProcessW.
    explicit KovaRun(const std::wstring& arguments, const std::string& input = "", DWORD creationFlags = 0);
    ~KovaRun();
    KovaRun(const KovaRun&) = delete;
    KovaRun& operator=(const KovaRun&) = delete;

    bool Started() const { return process_ != nullptr; }
    DWORD ProcessId() const { return processId_; }
    // Waits until standard output holds `text`; false when the time ran out or kova ended first.
    bool WaitForOutput(const std::string& text, DWORD timeoutMs = 20000);
    // Waits for the end (killing kova after `timeoutMs`), for both streams, and for the stand-in
    // applications it left running to end; the exit code, or STILL_ACTIVE when it was killed.
    DWORD Wait(DWORD timeoutMs = 60000);

    std::string Out() const;
    std::string Err() const;

private:
    struct Stream {
        HANDLE read = nullptr;
        std::string text;
        bool ended = false;
        std::thread reader;
    };
    void Read(Stream& stream);

    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    DWORD exitCode_ = STILL_ACTIVE;
    bool waited_ = false;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    Stream out_;
    Stream err_;
};

struct KovaResult {
    DWORD exitCode;
    std::string out;
    std::string err;
};

// Runs kova to its end.
KovaResult RunKova(const std::wstring& arguments, const std::string& input = "");
// kova.exe's own path, and the arguments that create the object from the built DLL.
std::wstring KovaCommand();
std::wstring DllArgument();

// The lines of --json output, each parsed; a line that is not a JSON object fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& out);
// The lines of a text.
std::vector<std::string> Lines(const std::string& text);
// The lines of a text that are not empty.
std::vector<std::string> TextLines(const std::string& text);

// The KovaApp.exe processes that process `parent` started and that still run.
std::vector<DWORD> ApplicationsOf(DWORD parent);
// Waits until no KovaApp.exe started by process `parent` runs any more.
bool WaitForApplicationsOf(DWORD parent, DWORD timeoutMs);
