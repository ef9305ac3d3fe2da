// The sample's window class and the identifiers of its controls (GetDlgItem), for programs that
// drive it, as the SDK's tests and screenshots do.
#pragma once

#define KOVA_GUI_WINDOW_CLASS L"KovaGuiClientWindow"

#define IDC_ADAPTERS_LABEL 100
#define IDC_ADAPTERS 101
#define IDC_SCAN 102
#define IDC_CONNECT 103
#define IDC_DISCONNECT 104
#define IDC_MODE_LABEL 105
#define IDC_MODE 106
#define IDC_LOG_LABEL 107
#define IDC_LOG 108
#define IDC_STATUS 109

// The columns of the adapter list.
#define KOVA_GUI_COLUMN_NAME 0
#define KOVA_GUI_COLUMN_MEDIA 1
#define KOVA_GUI_COLUMN_SIGNAL 2
#define KOVA_GUI_COLUMN_ID 3
