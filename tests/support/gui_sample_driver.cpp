/*
 * Starts a GUI program in a process of its own and then reads and works it through its window and
 * controls. Start has to succeed before the rest is used: it sets the process handle, the thread
 * id, the window and one block of memory allocated inside that process. Reading and selecting
 * list-view rows place their structures in that one block, so each such call overwrites what the
 * last one left there. Keys are posted and return before they are handled, whereas reading and
 * selecting send messages and wait for the answer.
 */
#include "tests/support/gui_sample_driver.h"

#include <commctrl.h>
#include <tlhelp32.h>

#include "samples/gui_client/control_ids.h"
#include "tests/support/process_start.h"

// The condition is tested before the clock, so it runs at least once even with a time-out of 0.
// The thread sleeps between tests and pumps no messages meanwhile.
bool Eventually(const std::function<bool()>& holds, DWORD timeoutMs) {
    const ULONGLONG until = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (holds()) return true;
        if (::GetTickCount64() >= until) return false;
        ::Sleep(20);
    }
}

// Compares the executable's file name without regard to case. The list is as old as the snapshot:
// a process started later is not in it.
std::vector<DWORD> ProcessesNamed(const wchar_t* name) {
    std::vector<DWORD> ids;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (::lstrcmpiW(entry.szExeFile, name) == 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

std::string AsciiText(const std::wstring& text) {
    std::string narrow;
    // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

GuiSample::~GuiSample() {
    // A wait of 0 ms that times out means the process still runs. TerminateProcess only begins the
    // end, hence the second wait.
    if (process_.IsValid() && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.Get(), 99);
        ::WaitForSingleObject(process_.Get(), 5000);
    }
    // MEM_RELEASE requires a size of 0. This has to happen here, while process_ still holds its
    // handle.
    if (remote_) ::VirtualFreeEx(process_.Get(), remote_, 0, MEM_RELEASE);
}

bool GuiSample::Start(const std::wstring& program, const std::wstring& arguments) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No console to inherit (Wine would otherwise hand the caller's console down to the sample,
    // and on to what it starts).
    if (!StartProcess(L"\"" + program + L"\" " + arguments, FALSE, DETACHED_PROCESS, startup, info)) return false;
    process_.Reset(info.hProcess);
    ::CloseHandle(info.hThread);
    processId_ = info.dwProcessId;
    threadId_ = info.dwThreadId;
    ::WaitForInputIdle(process_.Get(), kGuiStepMs);
    // FindWindowW matches the class alone, so the window's process id is compared too, and polling
    // goes on while another process's window is found.
    Eventually([&] {
        window_ = ::FindWindowW(KOVA_GUI_WINDOW_CLASS, nullptr);
        DWORD owner = 0;
        if (window_) ::GetWindowThreadProcessId(window_, &owner);
        return window_ != nullptr && owner == processId_;
    });
    // One block serves both users: the larger, an item with 256 wide characters (512 bytes) behind
    // it, fits well within 4096 bytes.
    remote_ = ::VirtualAllocEx(process_.Get(), nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    return window_ != nullptr && remote_ != nullptr;
}

std::string GuiSample::Status() const {
    // Holds 511 characters and the terminating null; a longer status is cut.
    wchar_t text[512] = {};
    ::SendMessageW(Control(IDC_STATUS), WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return AsciiText(text);
}

std::vector<std::string> GuiSample::LogLines() const {
    std::vector<std::string> lines;
    const HWND log = Control(IDC_LOG);
    const LRESULT count = ::SendMessageW(log, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // LB_GETTEXTLEN leaves out the terminating null, so "Ready" needs 5 + 1 characters. The
        // resize below cuts the string back at that null.
        std::wstring line(::SendMessageW(log, LB_GETTEXTLEN, i, 0) + 1, L'\0');
        ::SendMessageW(log, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&line[0]));
        line.resize(line.find(L'\0'));
        // The first pair of spaces ends the time: "12:00:01  Scan done" gives "Scan done". A line
        // without one is kept whole.
        const size_t time = line.find(L"  ");
        lines.push_back(AsciiText(time == std::wstring::npos ? line : line.substr(time + 2)));
    }
    return lines;
}

// Needs the whole line to match, and reads the log afresh on each call, so it can be polled.
bool GuiSample::Logged(const std::string& line) const {
    for (const std::string& logged : LogLines()) {
        if (logged == line) return true;
    }
    return false;
}

// Bars stand between the four columns even when a cell is empty, so a cell's position in the text
// tells its column.
std::vector<std::string> GuiSample::Rows() {
    std::vector<std::string> rows;
    const int count = static_cast<int>(::SendMessageW(Control(IDC_ADAPTERS), LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        std::string text;
        for (int column = 0; column < 4; ++column) {
            if (column) text += "|";
            text += AsciiText(ItemText(row, column));
        }
        rows.push_back(text);
    }
    return rows;
}

int GuiSample::SelectedRow() const {
    // Starting from -1 searches from the first row on; the result is -1 when no row is selected.
    return static_cast<int>(::SendMessageW(Control(IDC_ADAPTERS), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// LVM_SETITEMSTATE takes the row from wParam and only the state and its mask from the structure,
// so the other fields stay zero.
bool GuiSample::Select(int row) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    if (!::WriteProcessMemory(process_.Get(), remote_, &item, sizeof item, nullptr)) return false;
    return ::SendMessageW(Control(IDC_ADAPTERS), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(remote_)) != FALSE;
}

// The down message has a repeat count of 1; the up message also sets bits 30 and 31, as a released
// key does.
void GuiSample::Press(UINT key) const {
    const HWND target = KeyTarget();
    ::PostMessageW(target, WM_KEYDOWN, key, 1);
    ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

// Bit 29 (0x20000000) says that Alt is held. The letter is posted as a ready WM_SYSCHAR.
void GuiSample::PressAlt(wchar_t letter) const {
    const HWND target = KeyTarget();
    ::PostMessageW(target, WM_SYSKEYDOWN, VK_MENU, 0x20000001);
    ::PostMessageW(target, WM_SYSCHAR, letter, 0x20000001);
    ::PostMessageW(target, WM_SYSKEYUP, VK_MENU, 0xC0000001);
}

// GetFocus sees only the calling thread's queue, so the other thread is asked by its id.
HWND GuiSample::Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return ::GetGUIThreadInfo(threadId_, &info) ? info.hwndFocus : nullptr;
}

// Where a key goes: the focus, or the window while none of its controls has it.
HWND GuiSample::KeyTarget() const {
    const HWND focus = Focus();
    return focus ? focus : window_;
}

std::wstring GuiSample::ItemText(int row, int column) {
    // The item and its text buffer, both in the sample's memory.
    struct Request {
        LVITEMW item;
        wchar_t text[256];
    };
    auto* remote = static_cast<Request*>(remote_);
    Request request{};
    request.item.iSubItem = column;
    // This must be an address in the sample's process, which is why it is computed from remote_
    // and not from the local request.
    request.item.pszText = remote->text;
    request.item.cchTextMax = 256;
    if (!::WriteProcessMemory(process_.Get(), remote_, &request, sizeof request, nullptr)) return L"<unwritable>";
    ::SendMessageW(Control(IDC_ADAPTERS), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote_));
    if (!::ReadProcessMemory(process_.Get(), remote_, &request, sizeof request, nullptr)) return L"<unreadable>";
    // Ends the text within the buffer whatever was copied back.
    request.text[255] = L'\0';
    return request.text;
}
