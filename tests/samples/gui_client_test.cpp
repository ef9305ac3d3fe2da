// The GUI client sample driven through its controls, as a person would drive it, under Xvfb in
// a Wine prefix of its own (gui_client_test.sh): the sample starts, initialises the component
// against the stand-in, lists the adapters after Scan, connects the selected one, shows the
// connection in its status line, disconnects and closes with nothing left running; and no
// console window appears at any point of it.
//
// The sample is another process: its buttons get BM_CLICK, its keys are posted to the control
// that has the focus (the message loop's IsDialogMessage handles them as typed keys), its list
// view is read and selected through memory in its process (list-view messages carry pointers,
// which the system does not carry across processes), and its status line and log are read with
// WM_GETTEXT and LB_GETTEXT, which it does.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "samples/gui_client/control_ids.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"

namespace {

const DWORD kStepMs = 20000;

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

std::wstring TempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, buffer);
    return buffer;
}

std::string ReadFileText(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (file.IsValid() && ::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read != 0) {
        text.append(buffer, read);
    }
    return text;
}

std::wstring ImageName(DWORD processId) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!process.IsValid() || !::QueryFullProcessImageNameW(process.Get(), 0, path, &size)) return L"";
    const std::wstring full(path, size);
    return full.substr(full.find_last_of(L"\\/") + 1);
}

// Every top-level window on the desktop that a console owns: a console host's window, or a
// window of the console class. A console program started without a console of its own gets one.
BOOL CALLBACK NoteConsoleWindow(HWND window, LPARAM list) {
    wchar_t type[256] = {}, title[256] = {};
    ::GetClassNameW(window, type, 256);
    ::GetWindowTextW(window, title, 256);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    const std::wstring image = ImageName(processId);
    if (::lstrcmpiW(image.c_str(), L"conhost.exe") == 0 || ::lstrcmpW(type, L"ConsoleWindowClass") == 0) {
        reinterpret_cast<std::vector<std::string>*>(list)->push_back(Narrow(image) + " \"" + Narrow(title) + "\" (" +
                                                                     Narrow(type) + ")");
    }
    return TRUE;
}

std::vector<std::string> ConsoleWindows() {
    std::vector<std::string> found;
    ::EnumWindows(&NoteConsoleWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::vector<DWORD> ProcessesNamed(const wchar_t* name) {
    std::vector<DWORD> ids;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (::lstrcmpiW(entry.szExeFile, name) == 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

// Another process's window can only be watched: the state it shows is read until it holds.
bool Eventually(const std::function<bool()>& holds, DWORD timeoutMs = kStepMs) {
    const ULONGLONG until = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (holds()) return true;
        if (::GetTickCount64() >= until) return false;
        ::Sleep(20);
    }
}

// The sample's process and its window, and the reading of its controls.
class GuiClient {
public:
    ~GuiClient() {
        if (process_.IsValid() && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_.Get(), 99);
            ::WaitForSingleObject(process_.Get(), 5000);
        }
        if (remote_) ::VirtualFreeEx(process_.Get(), remote_, 0, MEM_RELEASE);
    }

    bool Start(const std::wstring& arguments) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        const std::wstring command = L"\"" + WinePathFromUnix(KOVA_GUI_CLIENT_PATH) + L"\" " + arguments;
        // Started as Explorer starts a desktop program: with no console to inherit. (Wine would
        // otherwise hand this test's console down to it, and on to what it starts.)
        if (!StartProcess(command, FALSE, DETACHED_PROCESS, startup, info)) return false;
        process_.Reset(info.hProcess);
        ::CloseHandle(info.hThread);
        processId_ = info.dwProcessId;
        threadId_ = info.dwThreadId;
        ::WaitForInputIdle(process_.Get(), kStepMs);
        Eventually([&] {
            window_ = ::FindWindowW(KOVA_GUI_WINDOW_CLASS, nullptr);
            DWORD owner = 0;
            if (window_) ::GetWindowThreadProcessId(window_, &owner);
            return window_ != nullptr && owner == processId_;
        });
        remote_ = ::VirtualAllocEx(process_.Get(), nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        return window_ != nullptr && remote_ != nullptr;
    }

    HWND Control(int id) const { return ::GetDlgItem(window_, id); }
    HWND Window() const { return window_; }
    HANDLE Process() const { return process_.Get(); }
    DWORD ProcessId() const { return processId_; }

    std::string Status() const {
        wchar_t text[512] = {};
        ::SendMessageW(Control(IDC_STATUS), WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
        return Narrow(text);
    }

    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const HWND log = Control(IDC_LOG);
        const LRESULT count = ::SendMessageW(log, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring line(::SendMessageW(log, LB_GETTEXTLEN, i, 0) + 1, L'\0');
            ::SendMessageW(log, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&line[0]));
            line.resize(line.find(L'\0'));
            // Without the time in front.
            lines.push_back(Narrow(line.substr(line.find(L"  ") == std::wstring::npos ? 0 : line.find(L"  ") + 2)));
        }
        return lines;
    }

    bool Logged(const std::string& line) const {
        for (const std::string& logged : LogLines()) {
            if (logged == line) return true;
        }
        return false;
    }

    // The adapter list's rows, each "name|media|signal|id".
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        const HWND list = Control(IDC_ADAPTERS);
        const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            std::string text;
            for (int column = 0; column < 4; ++column) {
                if (column) text += "|";
                text += Narrow(ItemText(row, column));
            }
            rows.push_back(text);
        }
        return rows;
    }

    int SelectedRow() const {
        return static_cast<int>(::SendMessageW(Control(IDC_ADAPTERS), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    }

    bool Select(int row) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        if (!::WriteProcessMemory(process_.Get(), remote_, &item, sizeof item, nullptr)) return false;
        return ::SendMessageW(Control(IDC_ADAPTERS), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(remote_)) != FALSE;
    }

    void Click(int id) const { ::SendMessageW(Control(id), BM_CLICK, 0, 0); }

    // A key as the keyboard gives it, to the control that has the focus.
    void Press(UINT key) const {
        const HWND focus = KeyTarget();
        ::PostMessageW(focus, WM_KEYDOWN, key, 1);
        ::PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
    }
    // Alt and a letter: a mnemonic.
    void PressAlt(wchar_t letter) const {
        const HWND focus = KeyTarget();
        ::PostMessageW(focus, WM_SYSKEYDOWN, VK_MENU, 0x20000001);
        ::PostMessageW(focus, WM_SYSCHAR, letter, 0x20000001);
        ::PostMessageW(focus, WM_SYSKEYUP, VK_MENU, 0xC0000001);
    }

    HWND Focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return ::GetGUIThreadInfo(threadId_, &info) ? info.hwndFocus : nullptr;
    }
    // Where a key goes: the focus, or the window while none of its controls has it.
    HWND KeyTarget() const {
        const HWND focus = Focus();
        return focus ? focus : window_;
    }

private:
    std::wstring ItemText(int row, int column) {
        // The item and its text buffer, both in the sample's memory.
        struct Request {
            LVITEMW item;
            wchar_t text[256];
        };
        auto* remote = static_cast<Request*>(remote_);
        Request request{};
        request.item.iSubItem = column;
        request.item.pszText = remote->text;
        request.item.cchTextMax = 256;
        if (!::WriteProcessMemory(process_.Get(), remote_, &request, sizeof request, nullptr)) return L"<unwritable>";
        ::SendMessageW(Control(IDC_ADAPTERS), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote_));
        if (!::ReadProcessMemory(process_.Get(), remote_, &request, sizeof request, nullptr)) return L"<unreadable>";
        request.text[255] = L'\0';
        return request.text;
    }

    UniqueHandle process_;
    DWORD processId_ = 0;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
    void* remote_ = nullptr;
};

#define EXPECT_NO_CONSOLE_WINDOW(step)                                                                \
    do {                                                                                              \
        const std::vector<std::string> consoles = ConsoleWindows();                                   \
        std::string listed;                                                                           \
        for (const std::string& c : consoles) listed += "\n  " + c;                                   \
        EXPECT_TRUE(consoles.empty()) << (step) << ": console windows on the desktop:" << listed;     \
    } while (0)

TEST(GuiClientSampleTest, ScansConnectsTheSelectedAdapterDisconnectsAndClosesWithoutAConsoleWindow) {
    const std::wstring log = TempFolder() + L"gui-client-" + std::to_wstring(::GetCurrentProcessId()) + L".log";
    ::DeleteFileW(log.c_str());
    ::SetEnvironmentVariableW(L"KOVA_APP_LOG", log.c_str());
    EXPECT_NO_CONSOLE_WINDOW("before the start");

    GuiClient client;
    ASSERT_TRUE(client.Start(L"\"" + WinePathFromUnix(KOVA_DLL_PATH) + L"\""));
    ASSERT_TRUE(Eventually([&] { return client.Status() == "Ready; not connected"; })) << client.Status();
    EXPECT_TRUE(client.Logged("Initialize: S_SUCCESS"));
    EXPECT_TRUE(client.Logged("WM_KOVA_INITIALIZED, RC_SUCCESS: the operation succeeded"));
    const std::vector<DWORD> standIns = ProcessesNamed(L"KovaApp.exe");
    EXPECT_EQ(1u, standIns.size()) << "the component started the stand-in";
    EXPECT_NO_CONSOLE_WINDOW("initialised");
    // Only Scan can be accepted now.
    EXPECT_TRUE(::IsWindowEnabled(client.Control(IDC_SCAN)));
    EXPECT_FALSE(::IsWindowEnabled(client.Control(IDC_CONNECT)));
    EXPECT_FALSE(::IsWindowEnabled(client.Control(IDC_DISCONNECT)));

    client.Click(IDC_SCAN);
    ASSERT_TRUE(Eventually([&] { return client.Logged("WM_KOVA_SCAN_COMPLETE, RC_SUCCESS: the operation succeeded, 3 adapter(s) found"); }));
    ASSERT_TRUE(Eventually([&] { return client.Rows().size() == 3; }));
    const std::vector<std::string> expected = {
        "Living Room TV|AT_AUDIO_VIDEO|-42|KOVA-7F3A-000001",
        "Meeting Room Display|AT_AUDIO_VIDEO|-61|KOVA-7F3A-000002",
        "Kitchen Speaker|AT_AUDIO_ONLY|-70|KOVA-7F3A-000003",
    };
    EXPECT_EQ(expected, client.Rows());
    EXPECT_TRUE(client.Logged("WM_KOVA_ADAPTER_DISCOVERED, RC_SUCCESS: the operation succeeded, adapter KOVA-7F3A-000002"));
    EXPECT_EQ(0, client.SelectedRow()) << "the first adapter that can be connected is selected";
    EXPECT_NO_CONSOLE_WINDOW("scanned");

    // An audio-only adapter cannot be connected: Connect is off while it is selected.
    ASSERT_TRUE(client.Select(2));
    EXPECT_TRUE(Eventually([&] { return !::IsWindowEnabled(client.Control(IDC_CONNECT)); }));
    ASSERT_TRUE(client.Select(1));
    EXPECT_TRUE(Eventually([&] { return ::IsWindowEnabled(client.Control(IDC_CONNECT)) != FALSE; }));

    // The keyboard: Alt+A (the list's label) moves to the list, Enter there connects the
    // selected adapter.
    client.PressAlt(L'a');
    ASSERT_TRUE(Eventually([&] { return client.Focus() == client.Control(IDC_ADAPTERS); }))
        << "the focus is on control " << ::GetDlgCtrlID(client.Focus());
    client.Press(VK_RETURN);
    ASSERT_TRUE(Eventually([&] { return client.Status() == "Ready; connected to Meeting Room Display (KOVA-7F3A-000002)"; }))
        << client.Status();
    EXPECT_TRUE(client.Logged("StartConnectionToAdapter: S_SUCCESS"));
    EXPECT_TRUE(client.Logged("WM_KOVA_CONNECTED, RC_SUCCESS: the operation succeeded"));
    EXPECT_FALSE(::IsWindowEnabled(client.Control(IDC_SCAN)));
    EXPECT_FALSE(::IsWindowEnabled(client.Control(IDC_CONNECT)));
    EXPECT_TRUE(::IsWindowEnabled(client.Control(IDC_DISCONNECT)));
    EXPECT_NO_CONSOLE_WINDOW("connected");

    // Tab leaves the list for the next control that takes the focus; Alt+D is Disconnect.
    client.Press(VK_TAB);
    EXPECT_TRUE(Eventually([&] { return client.Focus() == client.Control(IDC_DISCONNECT); }))
        << "Scan and Connect are off while connected";
    client.PressAlt(L'd');
    ASSERT_TRUE(Eventually([&] { return client.Status() == "Ready; not connected"; })) << client.Status();
    EXPECT_TRUE(client.Logged(
        "WM_KOVA_DISCONNECTED, RC_USER_DISCONNECTED: the connection was ended on request, adapter KOVA-7F3A-000002"));
    EXPECT_TRUE(::IsWindowEnabled(client.Control(IDC_SCAN)));
    EXPECT_NO_CONSOLE_WINDOW("disconnected");

    // Closing shuts the component down: the stand-in is told, and ends; so does the sample.
    ::PostMessageW(client.Window(), WM_CLOSE, 0, 0);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(client.Process(), kStepMs));
    DWORD exitCode = 1;
    ::GetExitCodeProcess(client.Process(), &exitCode);
    EXPECT_EQ(0u, exitCode);
    for (DWORD id : standIns) {
        UniqueHandle standIn(::OpenProcess(SYNCHRONIZE, FALSE, id));
        if (standIn.IsValid()) {
            EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(standIn.Get(), kStepMs)) << "the stand-in still runs";
        }
    }
    EXPECT_TRUE(ProcessesNamed(L"KovaApp.exe").empty());
    EXPECT_TRUE(ProcessesNamed(L"kova_gui_client.exe").empty());
    // Every request of the session reached the stand-in, the last one SHUTDOWN.
    const std::string requests = "\n" + ReadFileText(log);
    for (const char* request : {"\nSTART:", "\nGETADAPTERINFO:", "\nCONNECT:", "\nDISCONNECT:", "\nSHUTDOWN:"}) {
        EXPECT_NE(std::string::npos, requests.find(request)) << request + 1 << " in:" << requests;
    }
    EXPECT_NO_CONSOLE_WINDOW("closed");
    ::SetEnvironmentVariableW(L"KOVA_APP_LOG", nullptr);
    ::DeleteFileW(log.c_str());
}

}  // namespace
