// kova_client.h: what a client of the Quimbel Kova Extensions component needs beside the
// generated QuimbelKovaLib.h: the return codes as HRESULT constants (usable in `switch`), the
// name and one-line meaning of every ReturnCode, ReasonCode and window message, and the size of
// the application's adapter list.
//
// Every name and meaning is a wide string (const wchar_t*), like every string of the component:
// print them with wprintf("%ls") or std::wcout; "%hs" and "%s" in printf show only the first
// letter.
//
// Also the optional interface IKovaNotices, which the type library does not hold.
//
// Everything is in namespace `kova`, so it never clashes with the enumerators of the generated
// header. Header-only; needs nothing but <windows.h>.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cwchar>

namespace kova {

// ReturnCode values as HRESULTs.
constexpr HRESULT S_SUCCESS = static_cast<HRESULT>(0x00000000L);
constexpr HRESULT S_ALREADY_INITIALIZED = static_cast<HRESULT>(0x00000001L);
constexpr HRESULT E_NOT_INITIALIZED = static_cast<HRESULT>(0x80049001L);
constexpr HRESULT E_KOVA_AGENT_NOT_FOUND = static_cast<HRESULT>(0x80049002L);
constexpr HRESULT E_NOT_CONNECTED = static_cast<HRESULT>(0x80049003L);
constexpr HRESULT E_ADAPTER_NOT_FOUND = static_cast<HRESULT>(0x80049004L);
constexpr HRESULT E_INTERNAL_ERROR = static_cast<HRESULT>(0x80049005L);
constexpr HRESULT E_INVALID_PARAMETER = static_cast<HRESULT>(0x80049006L);
constexpr HRESULT E_CONNECTED = static_cast<HRESULT>(0x80049007L);
constexpr HRESULT E_KEY_NOT_SUPPORTED = static_cast<HRESULT>(0x80049008L);
constexpr HRESULT E_NOT_IMPL = static_cast<HRESULT>(0x80049009L);
constexpr HRESULT E_NO_SCAN_WHILE_CONNECTED = static_cast<HRESULT>(0x8004900AL);
constexpr HRESULT E_MUST_SCAN = static_cast<HRESULT>(0x8004900BL);
constexpr HRESULT E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x8004900CL);
constexpr HRESULT E_INVALID_KOVAVERSION = static_cast<HRESULT>(0x8004900DL);
constexpr HRESULT E_SCAN_IN_PROGRESS = static_cast<HRESULT>(0x8004900EL);
constexpr HRESULT E_UNABLE_TO_START_SCAN = static_cast<HRESULT>(0x8004900FL);
constexpr HRESULT E_NO_DEFAULT_ADAPTER = static_cast<HRESULT>(0x80049010L);
constexpr HRESULT E_KOVA_APPLICATION_ERROR = static_cast<HRESULT>(0x80049011L);
constexpr HRESULT E_INITIALIZING = static_cast<HRESULT>(0x80049012L);
constexpr HRESULT E_ADAPTER_TYPE = static_cast<HRESULT>(0x80049013L);
constexpr HRESULT E_INVALID_DISPLAY_TOPOLOGY = static_cast<HRESULT>(0x80049014L);

// One row of a description table.
struct CodeInfo {
    long value;
    const wchar_t* name;     // the enumerator's name, L"E_NOT_INITIALIZED"
    const wchar_t* meaning;  // one line, no final full stop
};

inline constexpr CodeInfo kReturnCodes[] = {
    {0x00000000L, L"S_SUCCESS", L"the call succeeded"},
    {0x00000001L, L"S_ALREADY_INITIALIZED", L"the object is already initialised (or was left shutting down); nothing was started"},
    {static_cast<long>(0x80049001L), L"E_NOT_INITIALIZED", L"the object is not initialised: call Initialize and wait for WM_KOVA_INITIALIZED first"},
    {static_cast<long>(0x80049002L), L"E_KOVA_AGENT_NOT_FOUND", L"the Kova application could not be found"},
    {static_cast<long>(0x80049003L), L"E_NOT_CONNECTED", L"no adapter is connected"},
    {static_cast<long>(0x80049004L), L"E_ADAPTER_NOT_FOUND", L"the Kova application does not know that adapter, or it is not the connected one"},
    {static_cast<long>(0x80049005L), L"E_INTERNAL_ERROR", L"the call failed inside the component or the Kova application did not answer"},
    {static_cast<long>(0x80049006L), L"E_INVALID_PARAMETER", L"an argument is not valid (a null out pointer, an unknown key, filter, type or value)"},
    {static_cast<long>(0x80049007L), L"E_CONNECTED", L"a connection exists or is being made or taken down"},
    {static_cast<long>(0x80049008L), L"E_KEY_NOT_SUPPORTED", L"the key is not one this method answers"},
    {static_cast<long>(0x80049009L), L"E_NOT_IMPL", L"the method is not implemented"},
    {static_cast<long>(0x8004900AL), L"E_NO_SCAN_WHILE_CONNECTED", L"a scan cannot start while a connection exists or is being made or taken down"},
    {static_cast<long>(0x8004900BL), L"E_MUST_SCAN", L"a scan must run first"},
    {static_cast<long>(0x8004900CL), L"E_ALREADY_INITIALIZED", L"the Kova application reports that the session is already started"},
    {static_cast<long>(0x8004900DL), L"E_INVALID_KOVAVERSION", L"the Kova application is not installed, or its version is too old (the major version must be 2 or more and the minor version 1 or more)"},
    {static_cast<long>(0x8004900EL), L"E_SCAN_IN_PROGRESS", L"the Kova application is already scanning"},
    {static_cast<long>(0x8004900FL), L"E_UNABLE_TO_START_SCAN", L"the Kova application could not start a scan"},
    {static_cast<long>(0x80049010L), L"E_NO_DEFAULT_ADAPTER", L"the Kova application has no default adapter"},
    {static_cast<long>(0x80049011L), L"E_KOVA_APPLICATION_ERROR", L"the Kova application reported that the operation failed"},
    {static_cast<long>(0x80049012L), L"E_INITIALIZING", L"an Initialize is still running: wait for its message"},
    {static_cast<long>(0x80049013L), L"E_ADAPTER_TYPE", L"the adapter does not take video (only audio-video adapters can be connected)"},
    {static_cast<long>(0x80049014L), L"E_INVALID_DISPLAY_TOPOLOGY", L"the screen mode needs a second display that this PC does not have"},
};

inline constexpr CodeInfo kReasonCodes[] = {
    {0, L"RC_SUCCESS", L"the operation succeeded"},
    {1, L"RC_UNKNOWN", L"unknown reason"},
    {2, L"RC_ADAPTER_NOT_FOUND", L"the Kova application does not know the adapter"},
    {3, L"RC_CONNECTION_CANCELLED", L"the connection was cancelled"},
    {4, L"RC_USER_DISCONNECTED", L"the connection was ended on request"},
    {5, L"RC_CONNECTION_DROPPED", L"the connection was lost (dropped by the adapter or the Kova application ended)"},
    {6, L"RC_KOVA_APP_NOT_FOUND", L"no launchable Kova application is installed (no entry with an install location)"},
    {7, L"RC_KOVA_FAILED_TO_START", L"the Kova application's program could not be started"},
    {8, L"RC_KOVA_FAILED_TO_CONNECT", L"the Kova application failed to connect"},
    {9, L"RC_KOVA_FAILED_TO_DISCONNECT", L"the Kova application failed to disconnect"},
    {10, L"RC_ALREADY_CONNECTED", L"the Kova application already has a connection"},
    {11, L"RC_NOT_CONNECTED", L"the Kova application has no connection"},
    {12, L"RC_SCAN_IN_PROGRESS", L"the Kova application is already scanning"},
    {13, L"RC_UNABLE_TO_START_SCAN", L"the Kova application could not start a scan"},
    {14, L"RC_NO_DEFAULT_ADAPTER", L"the Kova application has no default adapter"},
    {15, L"RC_KOVA_APPLICATION_ERROR", L"the Kova application reported that the operation failed"},
    {16, L"RC_CONNECT_CANCELLED_SCAN", L"the scan ended because a connection was started"},
    {17, L"RC_INTERNAL_ERROR", L"the operation failed inside the component, or the Kova application did not answer or ended"},
};

inline constexpr CodeInfo kMessages[] = {
    {0x9000, L"WM_KOVA_INITIALIZED", L"the Kova application started and the session is open"},
    {0x9001, L"WM_KOVA_INITIALIZATION_FAILED", L"initialisation failed; wParam gives the reason"},
    {0x9002, L"WM_KOVA_ADAPTER_DISCOVERED", L"the scan found an adapter; lParam is its id (a BSTR the receiver frees)"},
    {0x9003, L"WM_KOVA_SCAN_COMPLETE", L"the scan ended; wParam gives the reason, lParam the number of adapters found"},
    {0x9004, L"WM_KOVA_NEEDS_AUTH_INPUT", L"the adapter asks for authentication input"},
    {0x9005, L"WM_KOVA_CONNECTION_FAILED", L"the connection could not be made; wParam gives the reason"},
    {0x9006, L"WM_KOVA_CONNECTED", L"the adapter is connected and the screen mode applied"},
    {0x9007, L"WM_KOVA_DISCONNECTED", L"the connection ended; wParam gives the reason, lParam the adapter id (a BSTR the receiver frees)"},
    {0x9008, L"WM_KOVA_DISCONNECT_FAILED", L"the disconnection failed; the object counts as not connected"},
};

// The optional interface of KovaExtensions objects, for clients that want to know what the
// message set cannot tell: that the application ended the session while nothing was under way,
// and when the object can no longer post to a window. QueryInterface answers it; it is not in the
// type library and has no proxy, so it is used in the apartment that created the object. A
// client that does not ask for it sees no difference.
// {9F7C7296-5C56-486F-80F3-4DCD88A549B0}
inline constexpr IID IID_IKovaNotices = {0x9F7C7296, 0x5C56, 0x486F, {0x80, 0xF3, 0x4D, 0xCD, 0x88, 0xA5, 0x49, 0xB0}};

struct IKovaNotices : public IUnknown {
    // From now on, when the application ends an open session (its pipe breaks), idle or not,
    // the object posts `message` (wParam 0, lParam 0) to that session's window: after the
    // object is back at not initialised, so that Initialize on receipt is accepted, and after
    // every other message of the session. Not posted for a session that Shutdown or the last
    // Release ends, nor for an Initialize that fails. `message` is WM_USER (0x0400) to 0xFFFF,
    // outside 0x9000 to 0x9008; 0 posts nothing again (the default). E_INVALIDARG for another
    // number.
    virtual HRESULT STDMETHODCALLTYPE SetApplicationEndedMessage(UINT message) = 0;
    // A new handle (SYNCHRONIZE access, the caller closes it) of an event that the object sets
    // as its destruction ends: after its last worker and its session's reader are done with it,
    // so that nothing of the object posts any more. The object is destroyed when the last
    // client reference and the last worker's hold are gone. E_POINTER for a null `event`.
    virtual HRESULT STDMETHODCALLTYPE GetDestroyedEvent(HANDLE* event) = 0;
};

// The optional interface of KovaExtensions objects that gives what WM_KOVA_INITIALIZATION_FAILED
// cannot carry: the error information of the initialisation that failed. QueryInterface answers
// it; like IKovaNotices it is not in the type library and has no proxy.
// {8A082BCD-AEE3-45E1-A9D1-36290E8B2DBE}
inline constexpr IID IID_IKovaFailureInfo = {0x8A082BCD, 0xAEE3, 0x45E1, {0xA9, 0xD1, 0x36, 0x29, 0x0E, 0x8B, 0x2D, 0xBE}};

struct IKovaFailureInfo : public IUnknown {
    // The description of the last WM_KOVA_INITIALIZATION_FAILED that the object posted, in the
    // form of a failed call's error information: the reason's name and meaning, then the cause
    // ("RC_INTERNAL_ERROR: ... (another program is using the Kova application's automation
    // session; ...)"). It is in place before the message is posted and stays until the next
    // Initialize is accepted. A new string that the caller frees; S_FALSE and null when the
    // object has no failed initialisation to tell of. E_POINTER for a null `description`.
    virtual HRESULT STDMETHODCALLTYPE GetInitializationFailure(BSTR* description) = 0;
};

template <size_t N>
inline const CodeInfo* FindCode(const CodeInfo (&table)[N], long value) {
    for (const CodeInfo& row : table) {
        if (row.value == value) return &row;
    }
    return nullptr;
}

// The row for a value, or null for a value outside the table.
inline const CodeInfo* DescribeReturnCode(HRESULT code) { return FindCode(kReturnCodes, static_cast<long>(code)); }
inline const CodeInfo* DescribeReason(long reason) { return FindCode(kReasonCodes, reason); }
inline const CodeInfo* DescribeMessage(UINT message) { return FindCode(kMessages, static_cast<long>(message)); }

// The name alone, or `fallback` for a value outside the table.
inline const wchar_t* ReturnCodeName(HRESULT code, const wchar_t* fallback = L"(unknown code)") {
    const CodeInfo* row = DescribeReturnCode(code);
    return row ? row->name : fallback;
}
inline const wchar_t* ReasonName(long reason, const wchar_t* fallback = L"(unknown reason)") {
    const CodeInfo* row = DescribeReason(reason);
    return row ? row->name : fallback;
}
inline const wchar_t* MessageName(UINT message, const wchar_t* fallback = L"(unknown message)") {
    const CodeInfo* row = DescribeMessage(message);
    return row ? row->name : fallback;
}

// The Kova application's messages hold at most 511 characters. Its answer with the adapter list
// ("RESPONSE:KovaResponseMajor=SUCCESS,KovaResponseMinor=SUCCESS,AdapterIds=" and the ids) leaves
// room for this many characters of ids and separators, which the application fills with whole
// ids only: about 25 ids of 16 characters. GetAdapterList("AllOnTheNetwork", ...) cannot name
// more; the scan's WM_KOVA_ADAPTER_DISCOVERED messages name every adapter.
constexpr size_t kMaxApplicationMessageLength = 511;
constexpr size_t kMaxAdapterListLength = 439;
// The shortest adapter id the component takes from a list.
constexpr size_t kMinAdapterIdLength = 12;

// True when a list of GetAdapterList("AllOnTheNetwork", "All") fills the application's answer so
// far that not even one more id would fit: adapters may be missing from it.
inline bool AdapterListMayBeCut(const wchar_t* list) {
    const size_t length = list ? std::wcslen(list) : 0;
    return length > 0 && length + 1 + kMinAdapterIdLength > kMaxAdapterListLength;
}

}  // namespace kova
