// Reaches the object's private notification path and fields, which no method exposes without
// a session.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "extensions/kova_extensions.h"

class CKovaExtensionsProbe {
public:
    static void Notify(CKovaExtensions& object, UINT message, WPARAM wParam, LPARAM lParam, StateChange change) {
        object.NotifyClient(message, wParam, lParam, change);
    }
    static void NotifyString(CKovaExtensions& object, UINT message, BSTR text, StateChange change) {
        object.NotifyClientWithString(message, 0, text, change);
    }
    static void SetWindow(CKovaExtensions& object, HWND window) { object.m_hCallbackWindow = window; }
    static void SetState(CKovaExtensions& object, DWORD state) { object.ChangeState({0xFFFFFFFFu, state}); }
    static void SetAdapterId(CKovaExtensions& object, const wchar_t* id) {
        UniqueBstr previous = object.SwapAdapterId(UniqueBstr(id));
    }
    static void MarkConnected(CKovaExtensions& object) {
        CKovaExtensions::WorkerTicket ticket;
        {
            AutoLock lock(object.m_csState);
            ticket = object.TicketLocked();
        }
        ticket.adapterId = object.AdapterIdText();
        object.MarkConnected(ticket);
    }
    static std::wstring AdapterId(CKovaExtensions& object) { return object.AdapterIdText(); }
    static LONG AdaptersFound(CKovaExtensions& object) { return object.m_nAdaptersFound.load(); }
    // The launched application's process id while the session is open; 0 otherwise.
    static DWORD AppProcessId(CKovaExtensions& object) {
        AutoLock lock(object.m_csState);
        return object.m_piApp.dwProcessId;
    }
};
