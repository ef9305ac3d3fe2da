// The stand-in Kova application driven as the component drives it: a real process serving a
// pipe of its own name, a raw message-mode client, and the request log it writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"
#include "tests/support/trace_capture.h"

namespace {

// The longest wait for one message unless a test gives its own. It has to stay above the delays
// that the scenarios below put before a message, up to 400 ms, and it is also what each missing
// message costs.
const DWORD kReadTimeoutMs = 3000;

// Makes texts readable in GoogleTest's failure output. Two texts that differ only in characters
// outside ASCII become equal, so comparisons through it suit the protocol's ASCII texts.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// GetTempPathW ends the path with a backslash, so callers append a file name directly.
std::wstring TempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, buffer);
    return buffer;
}

// A unique name for this test process and call.
std::wstring UniqueName(const wchar_t* stem) {
    // One counter serves all stems, so the first two names of a run end in -1 and -2 even when
    // their stems differ. It is a plain int, meant for calls from one thread.
    static int counter = 0;
    return std::wstring(stem) + L"-" + ProcessRunToken() + L"-" + std::to_wstring(++counter);
}

// Replaces an existing file, and counts a short write as failure. The handle closes on return, so
// the application can open the file afterwards although no sharing is allowed here.
bool WriteFileText(const std::wstring& path, const std::string& text) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file.IsValid() && ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// All three sharing flags are needed to read a log that the application still has open for
// writing. A file that cannot be opened reads as empty, so a missing log and an empty one look the
// same.
std::string ReadFileText(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    if (!file.IsValid()) return text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read != 0) text.append(buffer, read);
    return text;
}

// A newline ends a line instead of starting another: "a\nb\n" and "a\nb" both give two lines,
// while "a\n\nb" gives three with an empty one between. A carriage return stays in its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// One running KovaApp.exe with its own pipe, scenario file and log, and a raw client of its pipe.
class KovaApp {
public:
    // Each object gets a pipe and a log of its own, so several can run side by side. The log's
    // path is fixed here even when the application is never told of it.
    KovaApp() : pipeName_(UniqueName(L"KovaAppTest")), logPath_(TempFolder() + UniqueName(L"kova-app") + L".log") {}

    ~KovaApp() {
        // Comes before the wait, because the application ends when its client goes away; with the
        // pipe still open the wait could use up its 5 seconds. Only then is the process ended by
        // force, and the files are deleted last, when it no longer holds them open.
        Disconnect();
        if (process_.IsValid() && ::WaitForSingleObject(process_.Get(), 5000) != WAIT_OBJECT_0) {
            ::TerminateProcess(process_.Get(), 99);
            ::WaitForSingleObject(process_.Get(), 5000);
        }
        ::DeleteFileW(logPath_.c_str());
        // Empty unless Launch was given a scenario; there is then no file to delete.
        if (!scenarioPath_.empty()) ::DeleteFileW(scenarioPath_.c_str());
    }

    const std::wstring& PipeName() const { return pipeName_; }
    const std::wstring& LogPath() const { return logPath_; }

    // Starts the application on its own pipe. A non-empty `scenario` is written to a file and
    // passed with /Scenario; the log is passed with /Log unless `passLog` is false.
    bool Launch(const std::string& scenario, bool passLog = true) {
        // The pipe name is built without spaces and goes in bare; the paths below are quoted
        // because the temporary folder's name may contain spaces.
        std::wstring arguments = L"/Automation /Pipe " + pipeName_;
        if (!scenario.empty()) {
            scenarioPath_ = TempFolder() + UniqueName(L"kova-app") + L".scenario";
            // The path is stored before the write, so the destructor also removes a file that was
            // only partly written.
            if (!WriteFileText(scenarioPath_, scenario)) return false;
            arguments += L" /Scenario \"" + scenarioPath_ + L"\"";
        }
        if (passLog) arguments += L" /Log \"" + logPath_ + L"\"";
        return LaunchWith(arguments);
    }

    // Starts the application with exactly these arguments after its path.
    bool LaunchWith(const std::wstring& arguments) {
        // The build's path is turned into a Windows one first: "/b/KovaApp.exe" becomes
        // "Z:\b\KovaApp.exe". The quotes keep it one argument if it contains spaces.
        return Start(L"\"" + WinePathFromUnix(KOVA_APP_PATH) + L"\" " + arguments);
    }

    // Connects as the component does: message read mode, overlapped. Retries until `waitMs`.
    bool Connect(DWORD waitMs = 5000) {
        const std::wstring path = L"\\\\.\\pipe\\" + pipeName_;
        const ULONGLONG until = ::GetTickCount64() + waitMs;
        // The open fails until the application has created its pipe, so any failure is tried again
        // every 20 ms. The clock is looked at after the attempt, so one attempt is made even with
        // a wait of 0.
        for (;;) {
            pipe_.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr));
            if (pipe_.IsValid()) break;
            if (::GetTickCount64() >= until) return false;
            ::Sleep(20);
        }
        // A client's end starts in byte mode, where one read could return two messages run
        // together; Read depends on message mode to get them one at a time.
        DWORD mode = PIPE_READMODE_MESSAGE;
        // A manual-reset event, as overlapped calls need, not signalled at first. Send and Read
        // share it and reset it before use, so only one of them may be under way at a time.
        event_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        return ::SetNamedPipeHandleState(pipe_.Get(), &mode, nullptr, nullptr) != FALSE;
    }

    // Closing the client's end is how a test leaves the application, which then ends by itself.
    void Disconnect() { pipe_.Reset(); }

    bool Send(const std::wstring& text) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.Get();
        ::ResetEvent(event_.Get());
        DWORD written = 0;
        // Counts bytes, not characters, and leaves out the terminating null: "STATUS:" goes out as
        // 14 bytes.
        const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        // ERROR_IO_PENDING only means that the write goes on in the background. Both ways lead to
        // GetOverlappedResult below, which waits for the end without a time limit.
        if (!::WriteFile(pipe_.Get(), text.data(), bytes, &written, &overlapped) && ::GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        return ::GetOverlappedResult(pipe_.Get(), &overlapped, &written, TRUE) && written == bytes;
    }

    // One whole pipe message; empty when none came in time, or when the pipe closed (Closed()).
    std::wstring Read(DWORD timeoutMs = kReadTimeoutMs) {
        // A message has to fit in 4096 characters: a longer one makes the read fail instead of
        // arriving in parts.
        std::vector<wchar_t> buffer(4096);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.Get();
        ::ResetEvent(event_.Get());
        DWORD bytes = 0;
        // A read that can start but has nothing to fetch yet reports ERROR_IO_PENDING; any other
        // error is taken as the end of the connection.
        if (!::ReadFile(pipe_.Get(), buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &bytes,
                        &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            closed_ = true;
            return std::wstring();
        }
        // On a time-out the read is cancelled and then waited for, because the system may write to
        // the buffer and the OVERLAPPED until the read has ended, and both go away on return.
        // closed_ stays as it was, which tells a time-out from a closed pipe.
        if (::WaitForSingleObject(event_.Get(), timeoutMs) != WAIT_OBJECT_0) {
            ::CancelIo(pipe_.Get());
            ::GetOverlappedResult(pipe_.Get(), &overlapped, &bytes, TRUE);
            return std::wstring();
        }
        // The event is also signalled when the pending read fails, as it does when the application
        // closes the pipe, so the outcome has to be asked for.
        if (!::GetOverlappedResult(pipe_.Get(), &overlapped, &bytes, FALSE)) {
            closed_ = true;
            return std::wstring();
        }
        // The length comes from the byte count, since messages carry no terminating null: 14 bytes
        // give 7 characters.
        return std::wstring(buffer.data(), bytes / sizeof(wchar_t));
    }

    bool Closed() const { return closed_; }

    // Sends a request and gives its response.
    std::wstring Ask(const std::wstring& request) {
        // A text that no response equals, so a comparison with the expected answer fails and shows
        // the reason.
        if (!Send(request)) return L"(write failed)";
        // Takes whatever message comes next. A notification still unread or falling due would be
        // returned in place of the response, so callers read those first.
        return Read();
    }

    // The exit code once the process ended within `waitMs`, else STILL_ACTIVE.
    DWORD WaitForExit(DWORD waitMs = 5000) {
        // STILL_ACTIVE matches none of the exit codes that the tests expect, so a process that
        // does not end fails their comparison.
        if (::WaitForSingleObject(process_.Get(), waitMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(process_.Get(), &code);
        return code;
    }

    // Reads the file anew on each call, so it can be polled while the application runs.
    std::vector<std::string> LogLines() const { return Lines(ReadFileText(logPath_)); }

private:
    bool Start(std::wstring commandLine) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!StartProcess(commandLine, FALSE, 0, startup, info)) {
            return false;
        }
        // process_ owns the handle from here on, for WaitForExit and the destructor. The thread's
        // handle has no use and is closed at once.
        process_.Reset(info.hProcess);
        ::CloseHandle(info.hThread);
        return true;
    }

    std::wstring pipeName_;
    std::wstring logPath_;
    std::wstring scenarioPath_;
    UniqueHandle process_;
    UniqueHandle pipe_;
    // Created by Connect, so Send and Read need a successful Connect first.
    UniqueHandle event_;
    // Set by a failed read and never cleared, not even by another Connect.
    bool closed_ = false;
};

// The start of every successful answer. Answers with results add their fields to it, such as
// ",Value=Alpha", so some tests look only for this prefix.
const wchar_t kOk[] = L"RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS";

// Gives the refusals with the major code ERROR: Error(L"NOTINITIALIZED") is
// "RESPONSE:KovaResponseMajor=ERROR,KovaResponseMinor=NOTINITIALIZED". Tests of other major codes
// write the answer out.
std::wstring Error(const wchar_t* minor) { return std::wstring(L"RESPONSE:KovaResponseMajor=ERROR,KovaResponseMinor=") + minor; }

// Each adapter line gives id, name, version, state, media and signal, in that order. The two
// differ in every field, so an answer about the wrong one shows. The text ends with a line break
// because tests append further scenario lines to it.
const char kTwoAdapters[] =
    "adapter=KOVA-TEST-ALPHA1|Alpha|1.2|Available|AT_AUDIO_VIDEO|-40\n"
    "adapter=KOVA-TEST-BRAVO2|Bravo|2.0|Busy|AT_AUDIO_ONLY|-75\n"
    "default_adapter=KOVA-TEST-ALPHA1\n";

// One request and the messages that must follow it, in order, and nothing else.
struct Step {
    // Only the pointer is kept; the steps here use literals and constants, which outlive the
    // script.
    const wchar_t* request;
    // An empty list means that the request gets no answer at all. That shows only in the next
    // read, which would return the unexpected message.
    std::vector<std::wstring> messages;
};

// One script, played against a newly started application, so no state passes from one case to the
// next.
struct ScriptCase {
    const char* name;
    std::string scenario;
    std::vector<Step> steps;
};

// Plays the steps in order against one application. A failed ASSERT leaves only this function, so
// a caller that loops over cases goes on with the next one; the traces name the case and the
// request in the failure.
void RunScript(const ScriptCase& c) {
    SCOPED_TRACE(c.name);
    KovaApp app;
    ASSERT_TRUE(app.Launch(c.scenario));
    ASSERT_TRUE(app.Connect());
    for (const Step& step : c.steps) {
        SCOPED_TRACE(Narrow(step.request));
        ASSERT_TRUE(app.Send(step.request));
        // EXPECT, not ASSERT, so the remaining messages are still compared. A missing one costs
        // the full read time-out and comes out as an empty text.
        for (const std::wstring& expected : step.messages) EXPECT_EQ(Narrow(expected), Narrow(app.Read()));
    }
    // The application answers in order, and these scenarios delay nothing: a message too many
    // after any step would be read in place of the next step's or of the answer to this last
    // request, which comes next.
    ASSERT_TRUE(app.Send(L"NOSUCHWORD:"));
    // An unknown word is answered in any state, even before START or after SHUTDOWN, so this check
    // fits every script.
    EXPECT_EQ(Narrow(Error(L"INVALIDCOMMAND")), Narrow(app.Read())) << "nothing more after the last step";
    app.Disconnect();
    // Depends on the Disconnect before it: the client's leaving is what ends the application here,
    // and with code 0.
    EXPECT_EQ(0u, app.WaitForExit()) << "the application ends when its client goes away";
}

const wchar_t kStarted[] = L"NOTIFY_KOVAAPPLICATIONSTARTED";
// Session 7 is the one that the later requests name; STATUS with 8 is used to show what a foreign
// id gets.
const wchar_t kStart[] = L"START:SessionId=7,Hidden=True";

// The order of steps matters, as each answer depends on the state that earlier steps left. STATUS
// is asked before START, without a session, and again while connected: in between,
// KovaClientConnected, KovaAppMinimized and KovaStatusConnected have turned true and the connected
// adapter is filled in, while the default adapter stays the same. The second CONNECT works only
// because DISCONNECT came before it.
TEST(KovaAppTest, AnswersEveryRequestOfASessionAndTracksItsState) {
    RunScript({"whole session",
               kTwoAdapters,
               {
                   {L"STATUS:",
                    {std::wstring(kOk) + L",KovaStatusConnected=false,KovaConnectedAdapterId=,KovaAppMinimized=false,"
                                         L"KovaMessageVersion=v2.1,KovaClientConnected=false,"
                                         L"KovaDefaultAdapterId=KOVA-TEST-ALPHA1"}},
                   {kStart, {kOk, kStarted}},
                   {L"SCAN:SessionId=7",
                    {kOk, L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=KOVA-TEST-ALPHA1",
                     L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=KOVA-TEST-BRAVO2",
                     L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=Success"}},
                   {L"GETADAPTERLIST:SessionId=7", {std::wstring(kOk) + L",AdapterIds=KOVA-TEST-ALPHA1;KOVA-TEST-BRAVO2"}},
                   {L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-TEST-ALPHA1,InfoItem=Name", {std::wstring(kOk) + L",Value=Alpha"}},
                   {L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-TEST-ALPHA1,InfoItem=Version", {std::wstring(kOk) + L",Value=1.2"}},
                   {L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-TEST-BRAVO2,InfoItem=State", {std::wstring(kOk) + L",Value=Busy"}},
                   {L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-TEST-BRAVO2,InfoItem=Media",
                    {std::wstring(kOk) + L",Value=AT_AUDIO_ONLY"}},
                   {L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-TEST-BRAVO2,InfoItem=Signal", {std::wstring(kOk) + L",Value=-75"}},
                   {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-BRAVO2", {kOk, L"NOTIFY_KOVACONNECTED:AdapterId=KOVA-TEST-BRAVO2"}},
                   {L"STATUS:SessionId=7",
                    {std::wstring(kOk) + L",KovaStatusConnected=true,KovaConnectedAdapterId=KOVA-TEST-BRAVO2,"
                                         L"KovaAppMinimized=true,KovaMessageVersion=v2.1,KovaClientConnected=true,"
                                         L"KovaDefaultAdapterId=KOVA-TEST-ALPHA1"}},
                   {L"DISCONNECT:SessionId=7", {kOk, L"NOTIFY_KOVADISCONNECTED:AdapterId=KOVA-TEST-BRAVO2"}},
                   // An empty id asks for the default adapter.
                   {L"CONNECT:SessionId=7,AdapterId=", {kOk, L"NOTIFY_KOVACONNECTED:AdapterId=KOVA-TEST-ALPHA1"}},
                   {L"DISCONNECT:SessionId=7", {kOk, L"NOTIFY_KOVADISCONNECTED:AdapterId=KOVA-TEST-ALPHA1"}},
                   {L"SHUTDOWN:SessionId=7", {kOk}},
               }});
}

// Before START the session requests get NOTINITIALIZED; after it, a wrong or absent session id
// gets CLIENTNOTFOUND. InfoItem is compared with case, so "name" is refused where "Name" is
// answered. The successful CONNECT near the end proves that the refusals before it left the
// session usable, and sets up the last refusal.
TEST(KovaAppTest, RefusesRequestsThatTheSessionStateDoesNotAllow) {
    RunScript({"refusals",
               kTwoAdapters,
               {
                   {L"SCAN:SessionId=7", {Error(L"NOTINITIALIZED")}},
                   {L"GETADAPTERLIST:SessionId=7", {Error(L"NOTINITIALIZED")}},
                   {kStart, {kOk, kStarted}},
                   {kStart, {Error(L"ALREADYSTARTED")}},
                   {L"STATUS:SessionId=8", {Error(L"CLIENTNOTFOUND")}},
                   {L"GETADAPTERLIST:", {Error(L"CLIENTNOTFOUND")}},
                   {L"FROBNICATE:SessionId=7", {Error(L"INVALIDCOMMAND")}},
                   {L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-TEST-NOSUCH,InfoItem=Name", {Error(L"ADAPTERNOTFOUND")}},
                   {L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-TEST-ALPHA1,InfoItem=name", {Error(L"INVALIDCOMMAND")}},
                   {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-NOSUCH", {Error(L"ADAPTERNOTFOUND")}},
                   {L"DISCONNECT:SessionId=7", {Error(L"CLIENTNOTCONNECTED")}},
                   {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1", {kOk, L"NOTIFY_KOVACONNECTED:AdapterId=KOVA-TEST-ALPHA1"}},
                   {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-BRAVO2", {Error(L"CONNECTIONALREADYESTABLISHED")}},
               }});
    // Needs an application of its own, because the first scenario names a default. An adapter
    // exists here, yet an empty id does not fall back on it.
    RunScript({"no default adapter",
               "adapter=KOVA-TEST-ALPHA1\n",
               {{kStart, {kOk, kStarted}}, {L"CONNECT:SessionId=7,AdapterId=", {Error(L"NODEFAULTADAPTER")}}}});
}

// Where a scenario keeps a notification back, a later request shows the state behind it. After a
// silent start SCAN still works, so the session exists; after a silent disconnection a second
// DISCONNECT is refused, so the first took effect. With the late one, STATUS already says not
// connected, while the notification waits until CONNECT has been answered.
TEST(KovaAppTest, ScenarioOutcomesShapeTheAnswers) {
    // Request words in scenario keys and values match in any case, as error.scan, error.Status and
    // no_response=status show. A trailing number picks one request: error.CONNECT.2 lets the first
    // CONNECT through, fails the second, and the third gets the ordinary refusal because the first
    // connection still stands. A status field that is already known is replaced in its place, and
    // a new one such as KovaExtra goes to the end.
    const ScriptCase cases[] = {
        {"start unable", "start=unable\n", {{kStart, {kOk, L"NOTIFY_KOVAUNABLETOSTART"}}}},
        {"start silent", "start=silent\n", {{kStart, {kOk}}, {L"SCAN:SessionId=7", {kOk, L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=Success"}}}},
        {"failing scan",
         "adapter=KOVA-TEST-ALPHA1\nscan_result=HardwareFault\n",
         {{kStart, {kOk, kStarted}},
          {L"SCAN:SessionId=7",
           {kOk, L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=KOVA-TEST-ALPHA1", L"NOTIFY_KOVASCANCOMPLETE:ReasonCode=HardwareFault"}}}},
        {"failing connection",
         std::string(kTwoAdapters) + "connect=failed\n",
         {{kStart, {kOk, kStarted}},
          {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1", {kOk, L"NOTIFY_KOVACONNECTIONFAILED:AdapterId=KOVA-TEST-ALPHA1"}},
          {L"DISCONNECT:SessionId=7", {Error(L"CLIENTNOTCONNECTED")}}}},
        {"silent connection",
         std::string(kTwoAdapters) + "connect=silent\n",
         {{kStart, {kOk, kStarted}}, {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1", {kOk}}}},
        {"silent disconnection",
         std::string(kTwoAdapters) + "disconnect=silent\n",
         {{kStart, {kOk, kStarted}},
          {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1", {kOk, L"NOTIFY_KOVACONNECTED:AdapterId=KOVA-TEST-ALPHA1"}},
          {L"DISCONNECT:SessionId=7", {kOk}},
          {L"DISCONNECT:SessionId=7", {Error(L"CLIENTNOTCONNECTED")}}}},
        {"a late disconnection that waits for the next CONNECT's answer",
         std::string(kTwoAdapters) + "disconnect=late\ndisconnect_late_until=CONNECT\n",
         {{kStart, {kOk, kStarted}},
          {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1", {kOk, L"NOTIFY_KOVACONNECTED:AdapterId=KOVA-TEST-ALPHA1"}},
          {L"DISCONNECT:SessionId=7", {kOk}},
          {L"STATUS:SessionId=7", {std::wstring(kOk) + L",KovaStatusConnected=false,KovaConnectedAdapterId=,"
                                                        L"KovaAppMinimized=true,KovaMessageVersion=v2.1,"
                                                        L"KovaClientConnected=true,KovaDefaultAdapterId=KOVA-TEST-ALPHA1"}},
          {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-BRAVO2",
           {kOk, L"NOTIFY_KOVADISCONNECTED:AdapterId=KOVA-TEST-ALPHA1", L"NOTIFY_KOVACONNECTED:AdapterId=KOVA-TEST-BRAVO2"}}}},
        {"a stray disconnection of another adapter",
         std::string(kTwoAdapters) + "stray_disconnect_ms=1\n",
         {{kStart, {kOk, kStarted}},
          {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1",
           {kOk, L"NOTIFY_KOVACONNECTED:AdapterId=KOVA-TEST-ALPHA1", L"NOTIFY_KOVADISCONNECTED:AdapterId=KOVA-TEST-BRAVO2"}},
          {L"DISCONNECT:SessionId=7", {kOk, L"NOTIFY_KOVADISCONNECTED:AdapterId=KOVA-TEST-ALPHA1"}}}},
        {"error tokens, every time and the n-th time",
         std::string(kTwoAdapters) + "error.scan=ERROR,UNABLETOSTARTSCAN\nerror.CONNECT.2=FATAL,UNKNOWNERROR\n"
                                     "error.Status=busy,oops\n",
         {{kStart, {kOk, kStarted}},
          {L"SCAN:SessionId=7", {Error(L"UNABLETOSTARTSCAN")}},
          {L"SCAN:SessionId=7", {Error(L"UNABLETOSTARTSCAN")}},
          {L"STATUS:SessionId=7", {L"RESPONSE:KovaResponseMajor=busy,KovaResponseMinor=oops"}},
          {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1", {kOk, L"NOTIFY_KOVACONNECTED:AdapterId=KOVA-TEST-ALPHA1"}},
          {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1",
           {L"RESPONSE:KovaResponseMajor=FATAL,KovaResponseMinor=UNKNOWNERROR"}},
          {L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1", {Error(L"CONNECTIONALREADYESTABLISHED")}}}},
        {"no response", std::string(kTwoAdapters) + "no_response=status, getadapterlist\n",
         {{kStart, {kOk, kStarted}}, {L"STATUS:SessionId=7", {}}, {L"GETADAPTERLIST:SessionId=7", {}},
          {L"SHUTDOWN:SessionId=7", {kOk}}}},
        {"status fields replaced and added",
         "status.KovaMessageVersion=2.5\nstatus.KovaAppMinimized=TRUE\nstatus.KovaExtra=x\n",
         {{L"STATUS:",
           {std::wstring(kOk) + L",KovaStatusConnected=false,KovaConnectedAdapterId=,KovaAppMinimized=TRUE,"
                                L"KovaMessageVersion=2.5,KovaClientConnected=false,KovaDefaultAdapterId=,KovaExtra=x"}}}},
    };
    for (const ScriptCase& c : cases) RunScript(c);
}

// The first half lets the connection run into its 300 ms limit; the second disconnects before it
// and checks that the old limit does not strike later.
TEST(KovaAppTest, ConnectionDropsAfterItsTimeUnlessDisconnectedFirst) {
    KovaApp app;
    ASSERT_TRUE(app.Launch(std::string(kTwoAdapters) + "connect_drop_ms=300\n"));
    ASSERT_TRUE(app.Connect());
    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(kStart)));
    EXPECT_EQ(Narrow(kStarted), Narrow(app.Read()));

    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1")));
    EXPECT_EQ("NOTIFY_KOVACONNECTED:AdapterId=KOVA-TEST-ALPHA1", Narrow(app.Read()));
    // Taken when the notification has been read, slightly after the application sent it, so the
    // measured time can fall short of 300 ms. The bound of 250 allows for that and for the coarse
    // tick count.
    const ULONGLONG connected = ::GetTickCount64();
    EXPECT_EQ("NOTIFY_KOVADISCONNECTED:AdapterId=KOVA-TEST-ALPHA1", Narrow(app.Read()));
    EXPECT_GE(::GetTickCount64() - connected, 250u);
    // The drop has to clear the state as well as send its notification; otherwise the CONNECT that
    // follows would be refused.
    EXPECT_NE(std::wstring::npos, app.Ask(L"STATUS:SessionId=7").find(L"KovaStatusConnected=false,KovaConnectedAdapterId=,"));

    // Disconnected before its time, a connection does not drop any more.
    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(L"CONNECT:SessionId=7,AdapterId=KOVA-TEST-ALPHA1")));
    EXPECT_EQ("NOTIFY_KOVACONNECTED:AdapterId=KOVA-TEST-ALPHA1", Narrow(app.Read()));
    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(L"DISCONNECT:SessionId=7")));
    EXPECT_EQ("NOTIFY_KOVADISCONNECTED:AdapterId=KOVA-TEST-ALPHA1", Narrow(app.Read()));
    // Waits 500 ms, longer than the 300 ms after which the connection would have dropped, so a
    // drop that was still scheduled would be read here.
    EXPECT_EQ("", Narrow(app.Read(500)));
}

// The START answer is held for 300 ms, other answers are not held, and each notification waits 400
// ms. This tells a delayed answer from delayed notifications and shows that the second do not
// block requests.
TEST(KovaAppTest, DelaysHoldResponsesAndSpaceNotificationsWhileOtherRequestsAreAnswered) {
    KovaApp app;
    ASSERT_TRUE(app.Launch(std::string(kTwoAdapters) + "response_delay_ms=0\nresponse_delay_ms.START=300\nnotify_delay_ms=400\n"));
    ASSERT_TRUE(app.Connect());
    ULONGLONG sent = ::GetTickCount64();
    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(kStart)));
    // The bound lies 20 ms below the delay to allow for the steps of the tick count.
    EXPECT_GE(::GetTickCount64() - sent, 280u);
    EXPECT_EQ(Narrow(kStarted), Narrow(app.Read()));

    sent = ::GetTickCount64();
    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(L"SCAN:SessionId=7")));
    // SCAN is answered without delay; the limit of 300 ms also lies below the 400 ms of its first
    // notification.
    EXPECT_LT(::GetTickCount64() - sent, 300u);
    // A query while the scan's notifications wait is answered at once, between them.
    EXPECT_EQ(Narrow(kOk) + ",AdapterIds=KOVA-TEST-ALPHA1;KOVA-TEST-BRAVO2", Narrow(app.Ask(L"GETADAPTERLIST:SessionId=7")));
    // Refused because the first scan still has notifications to send. Both requests have to be
    // answered within the first 400 ms, since Ask would otherwise return a notification.
    EXPECT_EQ(Narrow(Error(L"SCANCURRENTLYINPROGRESS")), Narrow(app.Ask(L"SCAN:SessionId=7")));
    std::vector<ULONGLONG> times;
    // Two discoveries and the completion, due about 400, 800 and 1200 ms after the request. The
    // bounds of 350 below allow for late reads and the coarse clock.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0u, app.Read().find(L"NOTIFY_KOVA"));
        times.push_back(::GetTickCount64());
    }
    EXPECT_GE(times[1] - times[0], 350u);
    EXPECT_GE(times[2] - times[1], 350u);
    EXPECT_GE(times[0] - sent, 350u);
}

// The n-th request of a word alone is held back (past its caller's time-out, for instance).
TEST(KovaAppTest, ADelayForTheNthRequestOfAWordHoldsThatAnswerOnly) {
    KovaApp app;
    ASSERT_TRUE(app.Launch(std::string(kTwoAdapters) + "response_delay_ms.STATUS.2=400\n"));
    ASSERT_TRUE(app.Connect());
    std::vector<ULONGLONG> took;
    // STATUS is answered without a session, so no START is needed. Only the second of the three is
    // held, for 400 ms; the limits of 300 and 380 keep the two kinds apart with some slack for
    // slow runs.
    for (int i = 0; i < 3; ++i) {
        const ULONGLONG sent = ::GetTickCount64();
        EXPECT_EQ(0u, app.Ask(L"STATUS:").find(kOk));
        took.push_back(::GetTickCount64() - sent);
    }
    EXPECT_LT(took[0], 300u);
    EXPECT_GE(took[1], 380u);
    EXPECT_LT(took[2], 300u);
}

TEST(KovaAppTest, GeneratedScanOfAThousandAdaptersKeepsEveryMessageWithinTheReadLimit) {
    KovaApp app;
    ASSERT_TRUE(app.Launch("generate_adapters=1000\n"));
    ASSERT_TRUE(app.Connect());
    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(kStart)));
    EXPECT_EQ(Narrow(kStarted), Narrow(app.Read()));
    ASSERT_TRUE(app.Send(L"SCAN:SessionId=7"));
    EXPECT_EQ(Narrow(kOk), Narrow(app.Read()));
    int discovered = 0;
    std::wstring message;
    // Ends at the first message that is no discovery, an empty one after a time-out included. That
    // message is kept and must be the completion, checked after the loop.
    for (;;) {
        message = app.Read();
        if (message.find(L"NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=") != 0) break;
        // 39 is the length of "NOTIFY_KOVAADAPTERDISCOVERED:AdapterId=", so the id is what
        // remains.
        const std::wstring id = message.substr(39);
        EXPECT_GE(id.size(), 12u);
        // Only the first id is compared in full; the rest are checked for length and number.
        if (++discovered == 1) {
            EXPECT_EQ("KOVA-GEN-000001", Narrow(id));
        }
    }
    EXPECT_EQ(1000, discovered);
    EXPECT_EQ("NOTIFY_KOVASCANCOMPLETE:ReasonCode=Success", Narrow(message));

    const std::wstring list = app.Ask(L"GETADAPTERLIST:SessionId=7");
    // A thousand ids of 15 characters with their separators would take 15999 characters, so the
    // list has to be cut to stay within 511.
    EXPECT_LE(list.size(), 511u);
    // The arithmetic behind the check for whole ids: the success prefix has 60 characters and
    // ",AdapterIds=" 12, and n ids with separators take 16n - 1. With 27 ids the answer has 503
    // characters, and 503 - 72 + 1 = 432 is a multiple of 16. A 28th would make it 519, beyond the
    // limit.
    const std::wstring prefix = std::wstring(kOk) + L",AdapterIds=KOVA-GEN-000001;KOVA-GEN-000002;";
    EXPECT_EQ(0u, list.find(prefix));
    // Only whole ids: the list ends with a complete one.
    EXPECT_EQ(0u, (list.size() - (std::wstring(kOk).size() + 12) + 1) % 16) << Narrow(list);
    // Adapters 999 and 1000 cannot be in the shortened list, yet they can be asked for by id.
    EXPECT_EQ(Narrow(kOk) + ",Value=AT_AUDIO_ONLY",
              Narrow(app.Ask(L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-GEN-000999,InfoItem=Media")));
    EXPECT_EQ(Narrow(kOk) + ",Value=Generated Adapter 1000",
              Narrow(app.Ask(L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-GEN-001000,InfoItem=Name")));
}

// Three separate applications: one never creates its pipe, one creates it late, and one creates it
// but gets no client.
TEST(KovaAppTest, PipeThatIsNeverCreatedOrComesLate) {
    {
        KovaApp app;
        ASSERT_TRUE(app.Launch("create_pipe=false\nwait_client_ms=600\n"));
        // The client gives up after 400 ms, before the application's own 600 ms are over. Having
        // no pipe by order of the scenario is no failure, so it ends with 0, unlike the last
        // block, where a client is awaited in vain and the code is 4.
        EXPECT_FALSE(app.Connect(400));
        EXPECT_EQ(0u, app.WaitForExit());
    }
    {
        KovaApp app;
        // Taken before the launch, so the time includes starting the process. That can only
        // lengthen it, which suits the lower bound of 450 ms below.
        const ULONGLONG launched = ::GetTickCount64();
        ASSERT_TRUE(app.Launch("pipe_delay_ms=500\n"));
        // Succeeds because Connect keeps trying for 5 seconds, far longer than the 500 ms delay.
        ASSERT_TRUE(app.Connect());
        EXPECT_GE(::GetTickCount64() - launched, 450u);
        EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(kStart)));
    }
    {
        KovaApp app;
        ASSERT_TRUE(app.Launch("wait_client_ms=300\n"));
        EXPECT_EQ(4u, app.WaitForExit()) << "no client came";
    }
}

// START, STATUS and GETADAPTERLIST are the three requests; the third makes the application close
// the pipe instead of answering.
TEST(KovaAppTest, PipeClosedMidSessionLeavesTheLastRequestUnanswered) {
    KovaApp app;
    ASSERT_TRUE(app.Launch("close_after_requests=3\n"));
    ASSERT_TRUE(app.Connect());
    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(kStart)));
    EXPECT_EQ(Narrow(kStarted), Narrow(app.Read()));
    EXPECT_EQ(0u, app.Ask(L"STATUS:SessionId=7").find(kOk));
    ASSERT_TRUE(app.Send(L"GETADAPTERLIST:SessionId=7"));
    // An empty text alone could also be a time-out; Closed on the next line tells that the pipe
    // has ended.
    EXPECT_EQ(L"", app.Read());
    EXPECT_TRUE(app.Closed());
    EXPECT_EQ(0u, app.WaitForExit());
    // The third request is in the log although it got no answer, so requests are logged whether or
    // not they are answered. Reading after the exit makes sure that the log is complete.
    EXPECT_EQ((std::vector<std::string>{"START:SessionId=7,Hidden=True", "STATUS:SessionId=7", "GETADAPTERLIST:SessionId=7"}),
              app.LogLines());
}

// The application normally ends when its client leaves. Here the client stays, so only the 300 ms
// linger after SHUTDOWN can end it, and the 3 seconds allowed leave ample slack.
TEST(KovaAppTest, EndsAfterShutdownOnceTheClientLeavesOrItsLingerRunsOut) {
    KovaApp app;
    ASSERT_TRUE(app.Launch("shutdown_linger_ms=300\n"));
    ASSERT_TRUE(app.Connect());
    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(kStart)));
    EXPECT_EQ(Narrow(kStarted), Narrow(app.Read()));
    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(L"SHUTDOWN:SessionId=7")));
    // The client keeps its end open; the application still goes.
    EXPECT_EQ(0u, app.WaitForExit(3000));
}

// With STATUS silenced, the requests can be sent one after another without reading; what START and
// the unknown word bring back is simply left in the pipe.
TEST(KovaAppTest, LogsEveryRequestAsItArrivesWholeAndInOrder) {
    KovaApp app;
    ASSERT_TRUE(app.Launch("no_response=STATUS\n"));
    ASSERT_TRUE(app.Connect());
    // Longer than one read of the application, and with a line break in it.
    const std::wstring longRequest = L"STATUS:Note=" + std::wstring(3000, L'x') + L"\r\nend";
    // The long request has 12 + 3000 + 5 = 3017 characters, or 6034 bytes. The last word is
    // unknown, which shows that the log takes requests before judging them.
    const std::vector<std::wstring> requests = {kStart, L"STATUS:", longRequest, L"frobnicate"};
    for (const std::wstring& request : requests) ASSERT_TRUE(app.Send(request));
    // Read while the application runs: each line is there as soon as its request was read.
    std::vector<std::string> lines;
    // Polls up to 100 times at 20 ms, about 2 seconds, and stops once four lines are there. The
    // client is still connected, so the application has no reason to end and flush its log on the
    // way out.
    for (int i = 0; i < 100 && lines.size() < requests.size(); ++i) {
        ::Sleep(20);
        lines = app.LogLines();
    }
    ASSERT_EQ(requests.size(), lines.size());
    EXPECT_EQ(Narrow(kStart), lines[0]);
    EXPECT_EQ("STATUS:", lines[1]);
    // The line break is logged as the four characters \r\n, so one request stays one line and the
    // line count above equals the number of requests.
    EXPECT_EQ("STATUS:Note=" + std::string(3000, 'x') + "\\r\\nend", lines[2]);
    EXPECT_EQ("frobnicate", lines[3]);
}

// The variables are set in the test's own process, and each application started afterwards
// inherits them. Each block therefore depends on what was set or cleared just before it.
TEST(KovaAppTest, ScenarioAndLogComeFromTheCommandLineTheEnvironmentOrTheFile) {
    const std::wstring scenario = TempFolder() + UniqueName(L"kova-env") + L".scenario";
    const std::wstring envLog = TempFolder() + UniqueName(L"kova-env") + L".log";
    const std::wstring fileLog = TempFolder() + UniqueName(L"kova-file") + L".log";
    // The file names a log of its own, so that the first block can tell a log taken from the
    // scenario from one given in the environment.
    ASSERT_TRUE(WriteFileText(scenario, "adapter=KOVA-FROM-ENVIRONMENT\nlog=" + Narrow(fileLog) + "\n"));
    ::SetEnvironmentVariableW(L"KOVA_APP_SCENARIO", scenario.c_str());
    {
        // The scenario from the environment, its log from the scenario.
        KovaApp app;
        // An empty scenario and passLog false leave only /Automation and /Pipe on the command
        // line, so the rest has to come from elsewhere.
        ASSERT_TRUE(app.Launch("", false));
        ASSERT_TRUE(app.Connect());
        EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(kStart)));
        EXPECT_EQ(Narrow(kStarted), Narrow(app.Read()));
        EXPECT_EQ(Narrow(kOk) + ",AdapterIds=KOVA-FROM-ENVIRONMENT", Narrow(app.Ask(L"GETADAPTERLIST:SessionId=7")));
        app.Disconnect();
        EXPECT_EQ(0u, app.WaitForExit());
        // The two lines are START and GETADAPTERLIST. The file is read after the application has
        // ended, when both must be there.
        EXPECT_EQ(2u, Lines(ReadFileText(fileLog)).size());
    }
    ::SetEnvironmentVariableW(L"KOVA_APP_LOG", envLog.c_str());
    {
        // The environment's log wins over the scenario's; /Log wins over both.
        KovaApp app;
        ASSERT_TRUE(app.Launch("", false));
        ASSERT_TRUE(app.Connect());
        EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(kStart)));
        app.Disconnect();
        EXPECT_EQ(0u, app.WaitForExit());
        // The same scenario still names fileLog, but the request is now found in the environment's
        // log.
        EXPECT_EQ(std::vector<std::string>{Narrow(kStart)}, Lines(ReadFileText(envLog)));

        KovaApp other;
        // This time /Log is passed, while the environment variable is still set.
        ASSERT_TRUE(other.Launch(""));
        ASSERT_TRUE(other.Connect());
        EXPECT_EQ(Narrow(kOk), Narrow(other.Ask(kStart)));
        other.Disconnect();
        EXPECT_EQ(0u, other.WaitForExit());
        EXPECT_EQ(1u, other.LogLines().size());
        // Still the one line from the first application, so the second wrote nothing here.
        EXPECT_EQ(1u, Lines(ReadFileText(envLog)).size());
    }
    ::SetEnvironmentVariableW(L"KOVA_APP_LOG", nullptr);
    ::SetEnvironmentVariableW(L"KOVA_APP_SCENARIO", nullptr);
    {
        // Neither: the built-in demo scenario.
        KovaApp app;
        // Both variables were cleared just above; with the scenario variable still set, the
        // adapter from the file would be listed instead of these three.
        ASSERT_TRUE(app.Launch(""));
        ASSERT_TRUE(app.Connect());
        EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(kStart)));
        EXPECT_EQ(Narrow(kStarted), Narrow(app.Read()));
        const std::wstring list = app.Ask(L"GETADAPTERLIST:SessionId=7");
        EXPECT_EQ(Narrow(kOk) + ",AdapterIds=KOVA-7F3A-000001;KOVA-7F3A-000002;KOVA-7F3A-000003", Narrow(list));
        const wchar_t* const media[] = {L"AT_AUDIO_VIDEO", L"AT_AUDIO_VIDEO", L"AT_AUDIO_ONLY"};
        for (int i = 0; i < 3; ++i) {
            // The ids count from 1 while the array counts from 0, so i = 0 asks for
            // KOVA-7F3A-000001.
            const std::wstring id = L"KOVA-7F3A-00000" + std::to_wstring(i + 1);
            EXPECT_EQ(std::wstring(kOk) + L",Value=" + media[i],
                      app.Ask(L"GETADAPTERINFO:SessionId=7,AdapterId=" + id + L",InfoItem=Media"));
        }
        EXPECT_NE(std::wstring::npos, app.Ask(L"STATUS:SessionId=7").find(L"KovaDefaultAdapterId=KOVA-7F3A-000001"));
    }
    ::DeleteFileW(scenario.c_str());
    ::DeleteFileW(envLog.c_str());
    ::DeleteFileW(fileLog.c_str());
}

TEST(KovaAppTest, BadScenarioLinesAreSkippedAndTheRestStillCounts) {
    // A byte order mark, spaces around the parts and a carriage return do not spoil the first
    // line; its empty and absent fields read as empty, so Signal gives "Value=". The line with
    // eight fields is used too: the sixth, "e", is the signal, and "f" and "g" are dropped. The
    // bad start value leaves START working as usual, and the adapter line without an id adds
    // nothing to the list.
    RunScript({"bad lines",
               "\xEF\xBB\xBF  adapter = KOVA-TEST-ALPHA1 | Alpha | | | AT_AUDIO_VIDEO  \r\n"
               "garbage without equals\n"
               "unknown_key=1\n"
               "notify_delay_ms=soon\n"
               "generate_adapters=-3\n"
               "error.FLY=ERROR,X\n"
               "error.SCAN=ERRORONLY\n"
               "start=maybe\n"
               "adapter=\n"
               "adapter=KOVA-TEST-SEVEN|a|b|c|d|e|f|g\n"
               "\n",
               {{kStart, {kOk, kStarted}},
                {L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-TEST-ALPHA1,InfoItem=Media", {std::wstring(kOk) + L",Value=AT_AUDIO_VIDEO"}},
                {L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-TEST-ALPHA1,InfoItem=Signal", {std::wstring(kOk) + L",Value="}},
                {L"GETADAPTERLIST:SessionId=7", {std::wstring(kOk) + L",AdapterIds=KOVA-TEST-ALPHA1;KOVA-TEST-SEVEN"}},
                {L"GETADAPTERINFO:SessionId=7,AdapterId=KOVA-TEST-SEVEN,InfoItem=Signal", {std::wstring(kOk) + L",Value=e"}}}});
}

// Runs the application with `arguments` and its standard output and error handed over as files,
// as a redirection in cmd or PowerShell hands them over; the exit code, or STILL_ACTIVE.
struct CallerRun {
    // Keeps this value when the files cannot be created, the process cannot be started, or it does
    // not end within 10 seconds.
    DWORD exitCode = STILL_ACTIVE;
    std::string out;
    std::string err;
};

CallerRun RunWithStreams(const std::wstring& arguments) {
    CallerRun run;
    // The TRUE makes the file handles inheritable. StartProcess is also told to inherit; the child
    // gets the files only when both are set.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const std::wstring outPath = TempFolder() + UniqueName(L"kova-app-out") + L".txt";
    const std::wstring errPath = TempFolder() + UniqueName(L"kova-app-err") + L".txt";
    {
        // The block closes these handles before the files are deleted below. They do not share
        // deletion, so DeleteFileW would fail while they are open.
        UniqueHandle out(::CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        UniqueHandle err(::CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out.IsValid() || !err.IsValid()) return run;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Without this flag the three handles set below would be ignored. The child gets no
        // standard input.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = out.Get();
        startup.hStdError = err.Get();
        PROCESS_INFORMATION info{};
        if (!StartProcess(L"\"" + WinePathFromUnix(KOVA_APP_PATH) + L"\" " + arguments, TRUE, 0, startup, info)) return run;
        UniqueHandle process(info.hProcess), thread(info.hThread);
        // The exit code is fetched only after the process has ended, so a code that was read is
        // final.
        if (::WaitForSingleObject(process.Get(), 10000) == WAIT_OBJECT_0) ::GetExitCodeProcess(process.Get(), &run.exitCode);
    }
    run.out = ReadFileText(outPath);
    run.err = ReadFileText(errPath);
    ::DeleteFileW(outPath.c_str());
    ::DeleteFileW(errPath.c_str());
    return run;
}

// Reads the subsystem from the program file itself, without running it.
TEST(KovaAppTest, IsADesktopProgram) {
    // The Kova application is one: a client without a console must not get a console window
    // for it, whatever flags the start uses.
    const std::string image = ReadFileText(WinePathFromUnix(KOVA_APP_PATH));
    // The size and signature are checked with ASSERT before the header's offset is used, so a file
    // that is missing, and thus reads as empty, fails here instead of being read past its end.
    ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    ASSERT_EQ(IMAGE_DOS_SIGNATURE, dos->e_magic);
    // Subsystem sits at the same offset of the optional header in PE32 and PE32+.
    const size_t subsystem = dos->e_lfanew + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER) +
                             offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem);
    ASSERT_GT(image.size(), subsystem + sizeof(WORD));
    WORD value = 0;
    // Copied instead of read through a pointer, since the position in the buffer need not be
    // aligned for a WORD.
    std::memcpy(&value, image.data() + subsystem, sizeof value);
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, value);
}

TEST(KovaAppTest, UsageNamesEverySwitchOnTheStreamsTheCallerHandsOver) {
    // onError says which stream must carry the text; the other has to stay empty. A null problem
    // marks a plain request for help, which ends with 0 and writes to standard output.
    struct Case {
        const wchar_t* arguments;
        DWORD exitCode;
        bool onError;
        const char* problem;
    };
    const Case cases[] = {
        {L"/?", 0, false, nullptr},
        {L"/Install /?", 0, false, nullptr},
        {L"", 2, true, "KovaApp: no command given"},
        {L"/Pipe KovaAppTestUnused", 2, true, "KovaApp: /Automation is missing"},
        {L"/Automation /Frobnicate", 2, true, "KovaApp: unexpected argument: /Frobnicate"},
        {L"/Install /Entry a\\b", 2, true, "KovaApp: /Install and /Uninstall take only /Entry <name>"},
        {L"/Automation /Scenario Z:\\no\\such\\file.scenario", 2, true, "KovaApp: cannot read the scenario Z:\\no"},
    };
    // The usage text has to name all of these in every case but the unreadable scenario, whichever
    // mistake led to it.
    const char* const switches[] = {"/Automation", "/Pipe <name>", "/Scenario <path>", "/Log <path>",
                                    "/Install", "/Uninstall", "/Entry <name>", "/?"};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        const CallerRun run = RunWithStreams(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode);
        const std::string& told = c.onError ? run.err : run.out;
        // Text on the wrong stream fails the test and is shown, so a caller that redirects only
        // one stream can rely on the split.
        EXPECT_TRUE((c.onError ? run.out : run.err).empty()) << "the other stream: " << (c.onError ? run.out : run.err);
        if (c.problem) {
            // Only the start of the output is compared, because the usage follows the problem.
            // That is also why the expected scenario path may stop at "Z:\no".
            EXPECT_EQ(0u, told.find(c.problem)) << told;
        }
        // An unreadable scenario is no usage error: it names the file alone.
        if (c.problem && std::string(c.problem).find("scenario") != std::string::npos) continue;
        for (const char* option : switches) EXPECT_NE(std::string::npos, told.find(option)) << option << " in:\n" << told;
    }
}

TEST(KovaAppTest, UninstallTellsItsCallerWhatItDid) {
    // An entry that is not there: nothing in the registry changes.
    const std::wstring entry = UniqueName(L"KovaAppNoSuchEntry");
    // The generated name contains no spaces, so it needs no quotes on the command line.
    const CallerRun run = RunWithStreams(L"/Uninstall /Entry " + entry);
    // A missing entry is reported but is no error: the code is 0 and the text goes to standard
    // output.
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ("KovaApp: no entry HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + Narrow(entry) + "\r\n",
              run.out);
    EXPECT_EQ("", run.err);
}

// The first scenario line has an unknown key, which gives the application something of its own to
// log before a client connects.
TEST(KovaAppTest, ItsOwnLinesGoToTheRequestLogAheadOfTheRequests) {
    KovaApp app;
    ASSERT_TRUE(app.Launch("unknown_key=1\nadapter=KOVA-TEST-ALPHA1\n"));
    ASSERT_TRUE(app.Connect());
    EXPECT_EQ(Narrow(kOk), Narrow(app.Ask(kStart)));
    app.Disconnect();
    EXPECT_EQ(0u, app.WaitForExit());
    const std::vector<std::string> lines = app.LogLines();
    // One line about the key and one request; the valid adapter line leaves no trace in the log.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("KovaApp: ")) << lines[0];
    // Searched for within the line, because the scenario's generated path stands between the
    // prefix and this text.
    EXPECT_NE(std::string::npos, lines[0].find(".scenario: line 1: unknown key: unknown_key")) << lines[0];
    EXPECT_EQ(Narrow(kStart), lines[1]);
}

TEST(KovaAppTest, CommandLineErrorsAndATakenPipeNameEndTheApplication) {
    struct Case {
        const wchar_t* arguments;
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"", 2},
        {L"/Pipe KovaAppTestUnused", 2},
        {L"/Automation /Frobnicate", 2},
        {L"/Automation /Scenario", 2},
        {L"/Automation /Scenario Z:\\no\\such\\file.scenario", 2},
    };
    // LaunchWith passes the arguments as they are; Launch would add /Automation and a pipe name
    // and so hide the errors being tested. Only exit codes are checked, as no streams are handed
    // over.
    for (const Case& c : cases) {
        KovaApp app;
        ASSERT_TRUE(app.LaunchWith(c.arguments));
        EXPECT_EQ(c.exitCode, app.WaitForExit()) << Narrow(c.arguments);
    }
    KovaApp first;
    ASSERT_TRUE(first.Launch("wait_client_ms=3000\n"));
    // Once connected, the first application is sure to have created the pipe, so the second is
    // certain to find the name taken.
    ASSERT_TRUE(first.Connect());
    KovaApp second;
    // The switches in lower case are accepted too: a usage error would end the application with 2,
    // not with the 3 expected below.
    ASSERT_TRUE(second.LaunchWith(L"/automation /pipe " + first.PipeName()));
    EXPECT_EQ(3u, second.WaitForExit()) << "another process serves the name";
}

}  // namespace
