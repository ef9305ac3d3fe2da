#include "main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>

#include "control_ids.h"

namespace {

// The component's notice of the application's end (IKovaNotices), a message of our own choosing.
const UINT WM_APP_KOVA_ENDED = WM_APP + 1;

const wchar_t kTitle[] = L"Kova GUI client";

struct ModeChoice {
    SM mode;
    const wchar_t* text;
};
const ModeChoice kModes[] = {
    {Default, L"Default"},
    {Clone, L"Clone"},
    {Extended, L"Extended"},
    {ExternalOnly, L"External only"},
    {LocalOnly, L"Local only"},
};

std::wstring Format(const wchar_t* format, ...) {
    wchar_t buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], format, arguments);
    va_end(arguments);
    return buffer;
}

std::wstring ReasonText(long reason) {
    const kova::CodeInfo* row = kova::DescribeReason(reason);
    return row ? Format(L"%ls: %ls", row->name, row->meaning) : Format(L"reason %ld", reason);
}

// The description that the component leaves in the thread's error information for a failed call.
std::wstring ErrorDescription() {
    IErrorInfo* info = nullptr;
    std::wstring text;
    if (::GetErrorInfo(0, &info) == S_OK && info) {
        Bstr description;
        if (SUCCEEDED(info->GetDescription(description.Receive()))) text = description.Text();
        info->Release();
    }
    return text;
}

std::wstring AdapterLabel(const std::wstring& name, const std::wstring& id) {
    return name.empty() || name == id ? id : name + L" (" + id + L")";
}

}  // namespace

MainWindow::MainWindow(ComPtr<IKovaExtensions>& kova) : kova_(kova) {}

bool MainWindow::Create(int show) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &MainWindow::Procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = KOVA_GUI_WINDOW_CLASS;
    if (!::RegisterClassExW(&type)) return false;
    // WS_EX_CONTROLPARENT: Tab moves through the controls as in a dialog.
    window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, KOVA_GUI_WINDOW_CLASS, kTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                CW_USEDEFAULT, CW_USEDEFAULT, 760, 560, nullptr, nullptr, type.hInstance, this);
    if (!window_) return false;
    // The size in pixels of 96 DPI, for the monitor the window opened on.
    RECT frame{0, 0, Scaled(760), Scaled(560)};
    ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT, dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(window_, show);
    ::UpdateWindow(window_);
    ::SetFocus(adapters_);
    StartSession();
    return true;
}

int MainWindow::Run() {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // F5 starts the session again after a failure or the application's end.
        if (message.message == WM_KEYDOWN && message.wParam == VK_F5 &&
            (session_ == Session::kEnded || session_ == Session::kFailed)) {
            StartSession();
            continue;
        }
        if (::IsDialogMessageW(window_, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

LRESULT CALLBACK MainWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->Handle(message, wParam, lParam) : ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_KOVA_INITIALIZED && message <= WM_KOVA_DISCONNECT_FAILED) {
        OnKovaMessage(message, wParam, lParam);
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        dpi_ = ::GetDpiForWindow(window_);
        CreateControls();
        ApplyDpi(dpi_);
        UpdateControls();
        return 0;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        limits->ptMinTrackSize = {Scaled(480), Scaled(360)};
        return 0;
    }
    case WM_DPICHANGED: {
        // Per-monitor DPI awareness: the window moved to a monitor of another scale.
        ApplyDpi(HIWORD(wParam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_SCAN:
            Scan();
            return 0;
        case IDOK:  // Enter: connect the selected adapter
        case IDC_CONNECT:
            Connect();
            return 0;
        case IDC_DISCONNECT:
            Disconnect();
            return 0;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == IDC_ADAPTERS) {
            if (header->code == LVN_ITEMCHANGED) UpdateControls();
            if (header->code == NM_DBLCLK) Connect();
        }
        break;
    }
    case WM_NEXTDLGCTL: {
        // The dialog keys (IsDialogMessage) move the focus with this message, as in a dialog box:
        // Tab and Shift+Tab, and a label's mnemonic.
        const HWND next = lParam ? reinterpret_cast<HWND>(wParam) : ::GetNextDlgTabItem(window_, ::GetFocus(), wParam != 0);
        if (next) ::SetFocus(next);
        return 0;
    }
    case WM_APP_KOVA_ENDED:
        OnApplicationEnded();
        return 0;
    case WM_CLOSE:
        EndSession();
        ::DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        if (font_) ::DeleteObject(font_);
        font_ = nullptr;
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

// ---- Controls, layout and DPI ---------------------------------------------------------------

void MainWindow::CreateControls() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    auto make = [&](DWORD exStyle, const wchar_t* type, const wchar_t* text, DWORD style, int id) {
        return ::CreateWindowExW(exStyle, type, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    // Creation order is tab order; a label's mnemonic moves to the control after it.
    adaptersLabel_ = make(0, WC_STATICW, L"&Adapters:", 0, IDC_ADAPTERS_LABEL);
    adapters_ = make(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                     WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, IDC_ADAPTERS);
    ListView_SetExtendedListViewStyle(adapters_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    const wchar_t* const columns[] = {L"Name", L"Media", L"Signal (dBm)", L"Adapter ID"};
    for (int i = 0; i < 4; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_SUBITEM;
        column.pszText = const_cast<wchar_t*>(columns[i]);
        column.iSubItem = i;
        ListView_InsertColumn(adapters_, i, &column);
    }
    scan_ = make(0, WC_BUTTONW, L"&Scan", WS_TABSTOP | BS_PUSHBUTTON, IDC_SCAN);
    connect_ = make(0, WC_BUTTONW, L"&Connect", WS_TABSTOP | BS_PUSHBUTTON, IDC_CONNECT);
    disconnect_ = make(0, WC_BUTTONW, L"&Disconnect", WS_TABSTOP | BS_PUSHBUTTON, IDC_DISCONNECT);
    modeLabel_ = make(0, WC_STATICW, L"Screen &mode:", 0, IDC_MODE_LABEL);
    mode_ = make(0, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, IDC_MODE);
    for (const ModeChoice& choice : kModes) {
        const LRESULT index = ::SendMessageW(mode_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.text));
        ::SendMessageW(mode_, CB_SETITEMDATA, index, choice.mode);
    }
    ::SendMessageW(mode_, CB_SETCURSEL, 0, 0);
    logLabel_ = make(0, WC_STATICW, L"&Log:", 0, IDC_LOG_LABEL);
    log_ = make(WS_EX_CLIENTEDGE, WC_LISTBOXW, L"",
                WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, IDC_LOG);
    status_ = make(0, STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, IDC_STATUS);
}

int MainWindow::Scaled(int pixelsAt96) const { return ::MulDiv(pixelsAt96, static_cast<int>(dpi_), 96); }

void MainWindow::ApplyDpi(UINT dpi) {
    dpi_ = dpi;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_)) {
        const HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont);
        if (font) {
            for (HWND control : {adaptersLabel_, adapters_, scan_, connect_, disconnect_, modeLabel_, mode_, logLabel_,
                                 log_, status_}) {
                ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
            }
            if (font_) ::DeleteObject(font_);
            font_ = font;
        }
    }
    const int widths[] = {200, 130, 100, 170};
    for (int i = 0; i < 4; ++i) ListView_SetColumnWidth(adapters_, i, Scaled(widths[i]));
    logWidth_ = 0;
    Layout();
}

void MainWindow::Layout() {
    if (!status_) return;
    RECT client;
    ::GetClientRect(window_, &client);
    ::SendMessageW(status_, WM_SIZE, 0, 0);
    RECT statusRect;
    ::GetWindowRect(status_, &statusRect);
    const int statusHeight = statusRect.bottom - statusRect.top;

    const int margin = Scaled(10), gap = Scaled(6), label = Scaled(18);
    const int buttonWidth = Scaled(130), buttonHeight = Scaled(28);
    const int width = client.right - margin * 2;
    const int bottom = client.bottom - statusHeight - margin;
    const int buttonX = client.right - margin - buttonWidth;
    const int listWidth = std::max(0, buttonX - gap - margin);

    // The buttons' column sets the least height of the list; the list and the log share the rest.
    const int columnHeight = 3 * (buttonHeight + gap) + label + buttonHeight;
    int top = margin;
    const int shared = std::max(0, bottom - top - 2 * label - gap * 2);
    const int listHeight = std::max(columnHeight, shared * 55 / 100);

    HDWP moves = ::BeginDeferWindowPos(10);
    auto place = [&](HWND control, int x, int y, int w, int h) {
        if (moves) moves = ::DeferWindowPos(moves, control, nullptr, x, y, std::max(0, w), std::max(0, h), SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(adaptersLabel_, margin, top, listWidth, label);
    top += label;
    place(adapters_, margin, top, listWidth, listHeight);
    int y = top;
    for (HWND button : {scan_, connect_, disconnect_}) {
        place(button, buttonX, y, buttonWidth, buttonHeight);
        y += buttonHeight + gap;
    }
    place(modeLabel_, buttonX, y, buttonWidth, label);
    place(mode_, buttonX, y + label, buttonWidth, Scaled(200));
    top += listHeight + gap;
    place(logLabel_, margin, top, width, label);
    top += label;
    place(log_, margin, top, width, bottom - top);
    if (moves) ::EndDeferWindowPos(moves);
}

// ---- The calls ------------------------------------------------------------------------------

void MainWindow::StartSession() {
    ListView_DeleteAllItems(adapters_);
    found_.clear();
    connection_ = Connection::kNone;
    scanning_ = false;
    sessionProblem_.clear();
    // The optional notice of the application's end: the messages alone do not tell of an end
    // while nothing is under way.
    if (!notices_ && SUCCEEDED(kova_->QueryInterface(kova::IID_IKovaNotices, notices_.ReceiveVoid()))) {
        notices_->SetApplicationEndedMessage(WM_APP_KOVA_ENDED);
    }
    // A window handle has 32 significant bits, so it fits the ULONG of Initialize.
    const HRESULT result = kova_->Initialize(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window_)));
    LogCall(L"Initialize", result);
    if (result == kova::S_SUCCESS) {
        session_ = Session::kStarting;
    } else if (result == kova::S_ALREADY_INITIALIZED) {
        session_ = Session::kReady;
    } else {
        session_ = Session::kFailed;
        const kova::CodeInfo* row = kova::DescribeReturnCode(result);
        sessionProblem_ = row ? row->meaning : L"Initialize failed";
    }
    UpdateControls();
}

void MainWindow::Scan() {
    if (!::IsWindowEnabled(scan_)) return;
    const HRESULT result = kova_->StartScanForAdapters();
    LogCall(L"StartScanForAdapters", result);
    if (result == kova::S_SUCCESS) {
        ListView_DeleteAllItems(adapters_);
        found_.clear();
        scanning_ = true;
    }
    UpdateControls();
}

void MainWindow::Connect() {
    const Adapter* adapter = SelectedAdapter();
    if (!adapter || !::IsWindowEnabled(connect_)) return;
    const LRESULT choice = ::SendMessageW(mode_, CB_GETCURSEL, 0, 0);
    const SM mode = choice == CB_ERR ? Default : static_cast<SM>(::SendMessageW(mode_, CB_GETITEMDATA, choice, 0));
    Bstr id(adapter->id);
    // The component checks the adapter with the application before it accepts: a short wait.
    const HRESULT result = kova_->StartConnectionToAdapter(id.Get(), 0, 0, mode);
    LogCall(L"StartConnectionToAdapter", result);
    if (result == kova::S_SUCCESS) {
        connection_ = Connection::kConnecting;
        connected_ = *adapter;
    }
    UpdateControls();
}

void MainWindow::Disconnect() {
    if (!::IsWindowEnabled(disconnect_)) return;
    Bstr id(connected_.id);
    const HRESULT result = kova_->DisconnectAdapter(id.Get());
    LogCall(L"DisconnectAdapter", result);
    if (result == kova::S_SUCCESS) connection_ = Connection::kDisconnecting;
    UpdateControls();
}

void MainWindow::EndSession() {
    if (session_ == Session::kReady) {
        // Shutdown disconnects and ends the application's session; every message of the session
        // has been posted when it returns.
        LogCall(L"Shutdown", kova_->Shutdown());
        session_ = Session::kNone;
    }
    // Messages still queued carry strings that are ours to free.
    MSG message;
    while (::PeekMessageW(&message, window_, WM_KOVA_INITIALIZED, WM_KOVA_DISCONNECT_FAILED, PM_REMOVE)) {
        OnKovaMessage(message.message, message.wParam, message.lParam);
    }
    // From now on the object posts nothing to this window.
    if (notices_) notices_->SetApplicationEndedMessage(0);
}

// ---- The component's messages ---------------------------------------------------------------

void MainWindow::OnKovaMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const long reason = static_cast<long>(wParam);
    std::wstring line = Format(L"%ls, %ls", kova::MessageName(message), ReasonText(reason).c_str());
    switch (message) {
    case WM_KOVA_INITIALIZED:
        session_ = Session::kReady;
        break;
    case WM_KOVA_INITIALIZATION_FAILED:
        session_ = Session::kFailed;
        sessionProblem_ = ReasonText(reason);
        break;
    case WM_KOVA_ADAPTER_DISCOVERED: {
        Bstr id = Bstr::Adopt(reinterpret_cast<BSTR>(lParam));
        line += L", adapter " + id.Text();
        Log(line);
        AddAdapter(id.Text());
        UpdateControls();
        return;
    }
    case WM_KOVA_SCAN_COMPLETE:
        line += Format(L", %ld adapter(s) found", static_cast<long>(lParam));
        scanning_ = false;
        break;
    case WM_KOVA_CONNECTED:
        connection_ = Connection::kConnected;
        break;
    case WM_KOVA_CONNECTION_FAILED:
        connection_ = Connection::kNone;
        break;
    case WM_KOVA_DISCONNECTED: {
        Bstr id = Bstr::Adopt(reinterpret_cast<BSTR>(lParam));
        line += L", adapter " + id.Text();
        // A drop before the application confirmed the connection: its outcome still follows.
        if (connection_ != Connection::kConnecting) connection_ = Connection::kNone;
        break;
    }
    case WM_KOVA_DISCONNECT_FAILED:
        connection_ = Connection::kNone;
        break;
    }
    Log(line);
    UpdateControls();
}

void MainWindow::OnApplicationEnded() {
    Log(L"The Kova application ended; the session is over (F5 starts it again)");
    session_ = Session::kEnded;
    connection_ = Connection::kNone;
    scanning_ = false;
    UpdateControls();
}

void MainWindow::AddAdapter(const std::wstring& id) {
    for (const Adapter& known : found_) {
        if (known.id == id) return;
    }
    Adapter adapter{id, AdapterInformation(id, L"Name"), AdapterInformation(id, L"Media"),
                    AdapterInformation(id, L"Signal")};
    found_.push_back(adapter);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(found_.size() - 1);
    item.pszText = const_cast<wchar_t*>(found_.back().name.c_str());
    const int row = ListView_InsertItem(adapters_, &item);
    ListView_SetItemText(adapters_, row, KOVA_GUI_COLUMN_MEDIA, const_cast<wchar_t*>(found_.back().media.c_str()));
    ListView_SetItemText(adapters_, row, KOVA_GUI_COLUMN_SIGNAL, const_cast<wchar_t*>(found_.back().signal.c_str()));
    ListView_SetItemText(adapters_, row, KOVA_GUI_COLUMN_ID, const_cast<wchar_t*>(found_.back().id.c_str()));
    // The first adapter that can be connected is selected, so Enter connects it.
    if (ListView_GetNextItem(adapters_, -1, LVNI_SELECTED) < 0 && adapter.media == L"AT_AUDIO_VIDEO") {
        ListView_SetItemState(adapters_, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
}

const MainWindow::Adapter* MainWindow::SelectedAdapter() const {
    const int row = ListView_GetNextItem(adapters_, -1, LVNI_SELECTED);
    return row >= 0 && row < static_cast<int>(found_.size()) ? &found_[row] : nullptr;
}

std::wstring MainWindow::AdapterInformation(const std::wstring& id, const wchar_t* key) {
    Bstr adapter(id), name(key), value;
    return kova_->GetAdapterInformation(adapter.Get(), name.Get(), value.Receive()) == kova::S_SUCCESS ? value.Text()
                                                                                                       : L"?";
}

// ---- What the window shows ------------------------------------------------------------------

void MainWindow::UpdateControls() {
    // Each button is enabled only in the states in which the component accepts its call.
    const bool ready = session_ == Session::kReady;
    const Adapter* selected = SelectedAdapter();
    ::EnableWindow(scan_, ready && connection_ == Connection::kNone && !scanning_);
    ::EnableWindow(connect_, ready && connection_ == Connection::kNone && selected && selected->media == L"AT_AUDIO_VIDEO");
    ::EnableWindow(disconnect_, ready && connection_ == Connection::kConnected);
    ::EnableWindow(mode_, ready && connection_ == Connection::kNone);
    // A control that went off takes the focus with it: the keyboard goes on from the list.
    const HWND focus = ::GetFocus();
    if (::GetActiveWindow() == window_ && (!focus || !::IsWindowEnabled(focus))) ::SetFocus(adapters_);

    std::wstring status;
    switch (session_) {
    case Session::kNone: status = L"Not initialised"; break;
    case Session::kStarting: status = L"Starting the Kova application..."; break;
    case Session::kFailed: status = L"Not initialised: " + sessionProblem_ + L" (F5 tries again)"; break;
    case Session::kEnded: status = L"The Kova application ended (F5 starts it again)"; break;
    case Session::kReady: {
        status = L"Ready";
        const std::wstring adapter = AdapterLabel(connected_.name, connected_.id);
        switch (connection_) {
        case Connection::kNone: status += L"; not connected"; break;
        case Connection::kConnecting: status += L"; connecting to " + adapter; break;
        case Connection::kConnected: status += L"; connected to " + adapter; break;
        case Connection::kDisconnecting: status += L"; disconnecting from " + adapter; break;
        }
        if (scanning_) status += L"; scanning";
        break;
    }
    }
    ::SetWindowTextW(status_, status.c_str());
}

void MainWindow::Log(const std::wstring& text) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    const std::wstring line = Format(L"%02u:%02u:%02u.%03u  ", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds) + text;
    const LRESULT index = ::SendMessageW(log_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    // Newest last, and in sight.
    RECT area;
    ::GetClientRect(log_, &area);
    const LRESULT itemHeight = std::max<LRESULT>(1, ::SendMessageW(log_, LB_GETITEMHEIGHT, 0, 0));
    const LRESULT visible = std::max<LRESULT>(1, (area.bottom - area.top) / itemHeight);
    ::SendMessageW(log_, LB_SETTOPINDEX, std::max<LRESULT>(0, index - visible + 1), 0);
    // Wide lines scroll sideways.
    if (HDC dc = ::GetDC(log_)) {
        const HGDIOBJ old = ::SelectObject(dc, font_);
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &extent);
        ::SelectObject(dc, old);
        ::ReleaseDC(log_, dc);
        if (extent.cx + Scaled(8) > logWidth_) {
            logWidth_ = extent.cx + Scaled(8);
            ::SendMessageW(log_, LB_SETHORIZONTALEXTENT, logWidth_, 0);
        }
    }
}

void MainWindow::LogCall(const wchar_t* call, HRESULT result) {
    std::wstring line = Format(L"%ls: %ls", call, kova::ReturnCodeName(result));
    if (FAILED(result)) {
        if (const kova::CodeInfo* row = kova::DescribeReturnCode(result)) line += Format(L": %ls", row->meaning);
        const std::wstring description = ErrorDescription();
        if (!description.empty()) line += L" (" + description + L")";
    }
    Log(line);
}
