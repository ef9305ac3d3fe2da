/*
 * Runs kova.exe as a child process with its standard streams on pipes, and gives the tests its
 * exit code and its output. The constructor starts the child, hands over the input and starts a
 * reader thread for each output stream. The readers append to the text under lock_ and wake
 * WaitForOutput through changed_. Wait ends the run: it waits for the process and its
 * applications, joins the readers and closes the pipes, so the text is complete only after it.
 * RunKova does all this in one call, and the line helpers split the text.
 */
#include "tests/cli/kova_run.h"

#include <gtest/gtest.h>

#include "tests/support/child_processes.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"

namespace {

// Both ends made here; the child's end is inheritable, ours is not.
bool MakePipe(HANDLE& ours, HANDLE& theirs, bool theyRead) {
    // CreatePipe makes both ends inheritable, so ours is taken back below. A copy of our writing
    // end inside the child would keep its input from ever ending.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) return false;
    ours = theyRead ? write : read;
    theirs = theyRead ? read : write;
    ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

std::wstring KovaCommand() { return L"\"" + WinePathFromUnix(KOVA_EXE_PATH) + L"\""; }

std::wstring DllArgument() { return L"--dll \"" + KovaDllPath() + L"\""; }

KovaRun::KovaRun(const std::wstring& arguments, const std::string& input, DWORD creationFlags) {
    HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr, ourIn = nullptr;
    if (!MakePipe(ourIn, childIn, true) || !MakePipe(out_.read, childOut, false) || !MakePipe(err_.read, childErr, false)) {
        ADD_FAILURE() << "CreatePipe: " << ::GetLastError();
        return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    std::wstring commandLine = KovaCommand() + L" " + arguments;
    PROCESS_INFORMATION created{};
    if (StartProcess(commandLine, TRUE, creationFlags, startup, created)) {
        ::CloseHandle(created.hThread);
        process_ = created.hProcess;
        processId_ = created.dwProcessId;
    } else {
        ADD_FAILURE() << "CreateProcessW: " << ::GetLastError();
    }
    ::CloseHandle(childIn);
    ::CloseHandle(childOut);
    ::CloseHandle(childErr);
    // The child's ends were closed above, because the readers see the end of a stream only when no
    // process holds its writing end any more. Our input end is closed below even without input,
    // which is what tells kova that no more is coming.
    if (!input.empty()) {
        DWORD written = 0;
        ::WriteFile(ourIn, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    }
    ::CloseHandle(ourIn);
    // Each stream has its own thread, so kova cannot get stuck on a full error pipe while only its
    // output is being read.
    out_.reader = std::thread([this] { Read(out_); });
    err_.reader = std::thread([this] { Read(err_); });
}

KovaRun::~KovaRun() {
    // Destroying a std::thread that is still joinable ends the program, so a run that nobody
    // waited for is waited for here.
    if (!waited_) Wait();
    if (process_) ::CloseHandle(process_);
}

void KovaRun::Read(Stream& stream) {
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(stream.read, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        std::lock_guard<std::mutex> guard(lock_);
        stream.text.append(buffer, read);
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> guard(lock_);
    stream.ended = true;
    changed_.notify_all();
}

bool KovaRun::WaitForOutput(const std::string& text, DWORD timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    // The wait also ends when the output does, so a kova that exits early gives false at once and
    // not after the whole time-out. That is why the text is searched again afterwards.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return out_.text.find(text) != std::string::npos || out_.ended; }) &&
           out_.text.find(text) != std::string::npos;
}

DWORD KovaRun::Wait(DWORD timeoutMs) {
    waited_ = true;
    if (process_) {
        if (::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "kova did not end within " << timeoutMs << " ms; killed";
            ::TerminateProcess(process_, STILL_ACTIVE);
            ::WaitForSingleObject(process_, 5000);
        }
        ::GetExitCodeProcess(process_, &exitCode_);
        // The handle is still open, so the process id cannot have been given to another process
        // when the children are looked up by it.
        EXPECT_TRUE(WaitForApplicationsOf(processId_, 15000)) << "a stand-in application of kova still runs";
    }
    for (Stream* stream : {&out_, &err_}) {
        // After a first call no thread is joinable and the handles are null, so a second call
        // closes nothing twice.
        if (stream->reader.joinable()) stream->reader.join();
        if (stream->read) ::CloseHandle(stream->read);
        stream->read = nullptr;
    }
    return exitCode_;
}

std::string KovaRun::Out() const {
    std::lock_guard<std::mutex> guard(lock_);
    return out_.text;
}

std::string KovaRun::Err() const {
    std::lock_guard<std::mutex> guard(lock_);
    return err_.text;
}

KovaResult RunKova(const std::wstring& arguments, const std::string& input) {
    KovaRun run(arguments, input);
    DWORD code = run.Wait();
    return {code, run.Out(), run.Err()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A closing line break adds no empty line, but one in the middle is kept: "a\r\n\nb\n" gives
    // "a", "" and "b".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::string& line : Lines(text)) {
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> parsed;
    for (const std::string& line : Lines(out)) {
        // With exceptions off, bad text gives a discarded value, which is no object. Such a line,
        // an empty one included, fails the test and is left out.
        nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(value.is_object()) << "not a JSON object: " << line;
        if (value.is_object()) parsed.push_back(std::move(value));
    }
    return parsed;
}

std::vector<DWORD> ApplicationsOf(DWORD parent) { return ChildProcesses(parent, L"KovaApp.exe"); }

bool WaitForApplicationsOf(DWORD parent, DWORD timeoutMs) {
    bool ended = true;
    for (DWORD id : ApplicationsOf(parent)) {
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
        if (!process) continue;  // ended already
        // The wait stands before && so that each process is waited for even after another one
        // timed out. The time-out counts for each process, so two that hang take twice as long.
        ended = ::WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0 && ended;
        ::CloseHandle(process);
    }
    return ended;
}
