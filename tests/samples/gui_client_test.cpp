// The GUI client sample driven through its controls, as a person would drive it, under Xvfb in
// a Wine prefix of its own (gui_client_test.sh): the sample starts, initialises the component
// against the stand-in, lists the adapters after Scan, connects the selected one, shows the
// connection in its status line, disconnects and closes with nothing left running; and no
// console window appears at any point of it. tests/support/gui_sample_driver.h drives it.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "samples/gui_client/control_ids.h"
#include "tests/support/gui_sample_driver.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"

namespace {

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
        reinterpret_cast<std::vector<std::string>*>(list)->push_back(AsciiText(image) + " \"" + AsciiText(title) + "\" (" +
                                                                     AsciiText(type) + ")");
    }
    return TRUE;
}

std::vector<std::string> ConsoleWindows() {
    std::vector<std::string> found;
    ::EnumWindows(&NoteConsoleWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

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

    GuiSample client;
    ASSERT_TRUE(client.Start(WinePathFromUnix(KOVA_GUI_CLIENT_PATH), L"\"" + WinePathFromUnix(KOVA_DLL_PATH) + L"\""));
    ASSERT_TRUE(Eventually([&] { return client.Status() == "Ready; not connected"; })) << client.Status();
    EXPECT_TRUE(client.Logged("Initialize: S_SUCCESS"));
    EXPECT_TRUE(client.Logged("WM_KOVA_INITIALIZED, RC_SUCCESS: the operation succeeded"));
    const std::vector<DWORD> standIns = ProcessesNamed(L"KovaApp.exe");
    EXPECT_EQ(1u, standIns.size()) << "the component started the stand-in";
    EXPECT_NO_CONSOLE_WINDOW("initialised");
    // Its manifest makes it aware of each monitor's DPI. (Wine 8 reports the v2 awareness that
    // the manifest asks for as per-monitor awareness, the same as v1, so that is what is checked
    // here; the manifest's text is checked where the SDK is, in sdk_layout_test.)
    using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(HWND);
    using GetAwareness = int(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    const auto getContext =
        reinterpret_cast<GetContext>(reinterpret_cast<void*>(::GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
    const auto getAwareness =
        reinterpret_cast<GetAwareness>(reinterpret_cast<void*>(::GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
    ASSERT_TRUE(getContext && getAwareness);
    const int kPerMonitorAware = 2;  // DPI_AWARENESS_PER_MONITOR_AWARE
    EXPECT_EQ(kPerMonitorAware, getAwareness(getContext(client.Window())));
    // It resizes: the log takes the new width, the buttons stay at the right edge.
    RECT before{}, after{}, button{};
    ::GetWindowRect(client.Control(IDC_LOG), &before);
    ::SetWindowPos(client.Window(), nullptr, 0, 0, 1000, 720, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::GetWindowRect(client.Control(IDC_LOG), &after);
    ::GetWindowRect(client.Control(IDC_DISCONNECT), &button);
    EXPECT_GT(after.right - after.left, before.right - before.left + 200);
    EXPECT_GT(after.bottom - after.top, before.bottom - before.top);
    EXPECT_EQ(after.right, button.right);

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
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(client.Process(), kGuiStepMs));
    DWORD exitCode = 1;
    ::GetExitCodeProcess(client.Process(), &exitCode);
    EXPECT_EQ(0u, exitCode);
    for (DWORD id : standIns) {
        UniqueHandle standIn(::OpenProcess(SYNCHRONIZE, FALSE, id));
        if (standIn.IsValid()) {
            EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(standIn.Get(), kGuiStepMs)) << "the stand-in still runs";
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

// The stand-in's usage when no caller can be told: started as from Explorer, with no console
// and no standard streams, it shows a message box that lists every switch.
struct FoundBox {
    DWORD processId;
    HWND box;
};

BOOL CALLBACK NoteBoxOf(HWND window, LPARAM found) {
    auto* wanted = reinterpret_cast<FoundBox*>(found);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    wchar_t type[64] = {};
    ::GetClassNameW(window, type, 64);
    if (processId == wanted->processId && ::lstrcmpW(type, L"#32770") == 0 && ::IsWindowVisible(window)) {
        wanted->box = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK AppendText(HWND child, LPARAM text) {
    wchar_t buffer[4096] = {};
    ::SendMessageW(child, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
    *reinterpret_cast<std::string*>(text) += AsciiText(buffer) + "\n";
    return TRUE;
}

TEST(GuiClientSampleTest, TheStandInShowsItsUsageInAMessageBoxWhenNoOneCanBeTold) {
    // This test's own console would be the caller's console.
    ::FreeConsole();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(StartProcess(L"\"" + WinePathFromUnix(KOVA_APP_PATH) + L"\"", FALSE, DETACHED_PROCESS, startup, info));
    UniqueHandle process(info.hProcess), thread(info.hThread);
    FoundBox found{info.dwProcessId, nullptr};
    ASSERT_TRUE(Eventually([&] {
        found.box = nullptr;
        ::EnumWindows(&NoteBoxOf, reinterpret_cast<LPARAM>(&found));
        return found.box != nullptr;
    }));
    wchar_t title[64] = {};
    ::GetWindowTextW(found.box, title, 64);
    EXPECT_EQ("KovaApp", AsciiText(title));
    std::string text;
    ::EnumChildWindows(found.box, &AppendText, reinterpret_cast<LPARAM>(&text));
    EXPECT_NE(std::string::npos, text.find("no command given")) << text;
    for (const char* option : {"/Automation", "/Pipe <name>", "/Scenario <path>", "/Log <path>", "/Install", "/Uninstall",
                               "/Entry <name>", "/?"}) {
        EXPECT_NE(std::string::npos, text.find(option)) << option << " in:\n" << text;
    }
    EXPECT_NO_CONSOLE_WINDOW("the usage shown");
    // OK ends the program, with the exit code of a usage error.
    ::PostMessageW(found.box, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.Get(), kGuiStepMs));
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    EXPECT_EQ(2u, exitCode);
}

}  // namespace
