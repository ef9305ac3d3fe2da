// One end-to-end run of the object for its tests: the stand-in Kova application installed in the
// test's own Uninstall entry and launched by Initialize, with the scenario and the request log
// handed to it through its environment; the object with short time-outs and a fake display;
// and a message-only window pumped by the test.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "automation/channel_timings.h"
#include "com/com_object.h"
#include "extensions/kova_extensions.h"
#include "tests/support/fake_display.h"
#include "tests/support/message_window.h"
#include "tests/support/registry_sandbox.h"

// The requests of a session as the stand-in logged them, one command word each.
using Words = std::vector<std::string>;

// Two audio-video adapters around an audio-only one, and a default adapter.
inline constexpr char kThreeAdapters[] =
    "adapter=KOVA-7F3A-000001|Living Room TV|3.2.1|Available|AT_AUDIO_VIDEO|-42\n"
    "adapter=KOVA-7F3A-000002|Kitchen Speaker|2.0.4|Available|AT_AUDIO_ONLY|-70\n"
    "adapter=KOVA-7F3A-000003|Meeting Room Display|3.1.0|Available|AT_AUDIO_VIDEO|-61\n"
    "default_adapter=KOVA-7F3A-000001\n";

// What the last `message` of `window` carried; a value no message carries (and an empty text)
// when none came, so that a test goes on to check its later phases.
inline constexpr WPARAM kNoMessage = ~static_cast<WPARAM>(0);
inline WPARAM LastReason(const MessageWindow& window, UINT message) {
    const PostedMessage* last = window.Last(message);
    return last ? last->wParam : kNoMessage;
}
inline LPARAM LastValue(const MessageWindow& window, UINT message) {
    const PostedMessage* last = window.Last(message);
    return last ? last->lParam : -1;
}
inline std::wstring LastText(const MessageWindow& window, UINT message) {
    const PostedMessage* last = window.Last(message);
    return last ? last->text : std::wstring();
}

// Time-outs short enough that a test never waits long, long enough for a loaded machine.
ChannelTimings SessionTestTimings();

// What Shutdown may take with no connection to take down and nothing answering it: its
// SHUTDOWN, and the delivery of the outcomes that the session's close brings about (8 s with
// SessionTestTimings). The last release, which ends the session as Shutdown does, has it too.
// Far below the 60 s that the waits it ends may have.
DWORD ShutdownBound(const ChannelTimings& timings);

// The Uninstall entry of the stand-in, written under the sandbox's HKLM.
void InstallStandInApplication(HKEY machineRoot);

// Waits until no process serves the pipe `pipeName` (the previous stand-in has ended).
bool WaitForApplicationPipeGone(const std::wstring& pipeName, DWORD timeoutMs);
// Waits until no stand-in started by this process runs any more (also one that never got as
// far as its pipe).
bool WaitForChildApplicationsToEnd(DWORD timeoutMs);

// A pipe name of this test process's own: sessions never meet another test's application.
std::wstring UniqueApplicationPipeName();

class StandInRun {
public:
    // The object and the application it launches meet on `pipeName`: a name of the run's own
    // unless given (the product's name for objects that the class object makes).
    explicit StandInRun(const std::string& scenario, const ChannelTimings& timings = SessionTestTimings(),
                        const std::wstring& pipeName = std::wstring());
    ~StandInRun();
    StandInRun(const StandInRun&) = delete;
    StandInRun& operator=(const StandInRun&) = delete;

    CKovaExtensions& Object() { return *object_; }
    MessageWindow& Window() { return window_; }
    FakeDisplay& Display() { return display_; }

    // Initialize with the run's window and the wait for its outcome; true on
    // WM_KOVA_INITIALIZED.
    bool Start(DWORD timeoutMs = 15000);

    // What the next application launched reads (the current one has read its scenario).
    void RewriteScenario(const std::string& scenario);

    // The request log: one request per line, as the application read it.
    std::vector<std::string> Requests() const;
    // The request words (the text before the colon) from line `from` on.
    std::vector<std::string> Words(size_t from = 0) const;
    size_t RequestCount() const { return Requests().size(); }
    // Request line `index`, empty when the log holds fewer.
    std::string RequestAt(size_t index) const {
        const std::vector<std::string> lines = Requests();
        return index < lines.size() ? lines[index] : std::string();
    }
    // Pumps the window until the log holds `count` requests.
    bool WaitForRequests(size_t count, DWORD timeoutMs = 10000);
    // Pumps the window until no worker of the object runs: each has posted its outcome and
    // ended on its own (a Shutdown then cuts nothing short).
    bool WaitForWorkersToEnd(DWORD timeoutMs = 10000);

    // Asks the object to post `message` once the application has ended the session, after
    // every other message of it, and records that message in the run's window.
    void AskForTheEndNotice(UINT message);

    // Gives up the test's reference (the object may live on in its workers), then waits for
    // the application to end.
    void ReleaseObject();
    bool WaitForApplicationEnd(DWORD timeoutMs = 15000);
    // Ends the launched application at once, as a crash would.
    bool TerminateApplication();
    const std::wstring& PipeName() const { return pipeName_; }

private:
    RegistrySandbox sandbox_;
    FakeDisplay display_;
    MessageWindow window_;
    std::wstring pipeName_;
    std::wstring scenarioPath_;
    std::wstring logPath_;
    // The class that clients get, error reporting included.
    ComObject<CKovaExtensions>* object_ = nullptr;
    LONG moduleLocksBefore_ = 0;  // the module's locks before the object was made
};
