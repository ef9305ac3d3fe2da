// Drives the GUI client sample (samples/gui_client) from another process, as a person would: its
// buttons get BM_CLICK, keys are posted to the control that has the focus (the sample's message
// loop handles them with IsDialogMessage as typed keys), its list view is read and selected
// through memory in its process (list-view messages carry pointers, which the system does not
// carry across processes), and its status line and log are read with WM_GETTEXT and LB_GETTEXT,
// which it does. For the sample's test and the docs' screenshots.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "base/unique_resource.h"

inline constexpr DWORD kGuiStepMs = 20000;

// Another process's window can only be watched: what it shows is read until `holds` is true,
// at most `timeoutMs`.
bool Eventually(const std::function<bool()>& holds, DWORD timeoutMs = kGuiStepMs);

// The ids of the running processes of that program name.
std::vector<DWORD> ProcessesNamed(const wchar_t* name);

std::string AsciiText(const std::wstring& text);

class GuiSample {
public:
    GuiSample() = default;
    ~GuiSample();
    GuiSample(const GuiSample&) = delete;
    GuiSample& operator=(const GuiSample&) = delete;

    // Starts `program` (a Windows path) with `arguments` as Explorer starts a desktop program,
    // with no console to inherit, and finds its window.
    bool Start(const std::wstring& program, const std::wstring& arguments);

    HWND Control(int id) const { return ::GetDlgItem(window_, id); }
    HWND Window() const { return window_; }
    HANDLE Process() const { return process_.Get(); }

    std::string Status() const;
    // The log's lines, without the time in front.
    std::vector<std::string> LogLines() const;
    bool Logged(const std::string& line) const;
    // The adapter list's rows, each "name|media|signal|id".
    std::vector<std::string> Rows();
    int SelectedRow() const;
    bool Select(int row);

    void Click(int id) const { ::SendMessageW(Control(id), BM_CLICK, 0, 0); }
    // A key as the keyboard gives it, to the control that has the focus.
    void Press(UINT key) const;
    // Alt and a letter: a mnemonic.
    void PressAlt(wchar_t letter) const;
    HWND Focus() const;

private:
    HWND KeyTarget() const;
    std::wstring ItemText(int row, int column);

    UniqueHandle process_;
    DWORD processId_ = 0;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
    void* remote_ = nullptr;
};
