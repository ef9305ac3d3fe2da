// The sample's one window: the adapter list, the buttons, the screen mode, the log of every
// message and the status line, and the component's session behind them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "QuimbelKovaLib.h"
#include "kova_client.h"
#include "owners.h"

class MainWindow {
public:
    // Takes the created object; the window initialises it as soon as it exists.
    explicit MainWindow(ComPtr<IKovaExtensions>& kova);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    bool Create(int show);
    // The message loop, with the dialog keys (Tab, mnemonics, Enter) and F5. Returns when the
    // window is gone and the object with it.
    int Run();

private:
    enum class Session { kNone, kStarting, kReady, kEnded, kFailed };
    enum class Connection { kNone, kConnecting, kConnected, kDisconnecting };
    struct Adapter {
        std::wstring id;
        std::wstring name;
        std::wstring media;
        std::wstring signal;
    };

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    void ApplyDpi(UINT dpi);
    void Layout();
    int Scaled(int pixelsAt96) const;

    // The calls, each only when the component can accept it.
    void StartSession();
    void Scan();
    void Connect();
    void Disconnect();
    void EndSession();

    void OnKovaMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnApplicationEnded();
    void AddAdapter(const std::wstring& id);
    const Adapter* SelectedAdapter() const;

    void UpdateControls();
    void Log(const std::wstring& line);
    void LogCall(const wchar_t* call, HRESULT result);
    std::wstring AdapterInformation(const std::wstring& id, const wchar_t* key);

    ComPtr<IKovaExtensions>& kova_;
    ComPtr<kova::IKovaNotices> notices_;
    HWND window_ = nullptr;
    HWND adaptersLabel_ = nullptr, adapters_ = nullptr, scan_ = nullptr, connect_ = nullptr, disconnect_ = nullptr;
    HWND modeLabel_ = nullptr, mode_ = nullptr, logLabel_ = nullptr, log_ = nullptr, status_ = nullptr;
    HFONT font_ = nullptr;
    UINT dpi_ = 96;
    int logWidth_ = 0;

    Session session_ = Session::kNone;
    Connection connection_ = Connection::kNone;
    bool scanning_ = false;
    std::wstring sessionProblem_;
    std::vector<Adapter> found_;
    Adapter connected_;
};
