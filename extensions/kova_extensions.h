// CKovaExtensions: the one class behind IKovaExtensions. Its state word says which operations
// run; workers and the session's reader thread report outcomes to the client's callback window
// as posted messages.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <string>

#include "QuimbelKovaLib.h"
#include "automation/automation_channel.h"
#include "base/critical_section.h"
#include "base/unique_bstr.h"
#include "base/unique_resource.h"
#include "com/dispatch_impl.h"
#include "com/object_root.h"
#include "com/type_info_holder.h"
#include "host/display_api.h"

// Flags of the state word; 0 means not initialised. Bit 0x10 is not used.
enum StateFlags : DWORD {
    ST_INITIALIZING = 0x01,
    ST_INITIALIZED = 0x02,
    ST_SCANNING = 0x04,
    ST_CONNECTING = 0x08,
    ST_CONNECTED = 0x20,
    ST_DISCONNECTING = 0x40,
    ST_SHUTTING_DOWN = 0x80,
};
constexpr DWORD ST_CONNECTION_FLAGS = ST_CONNECTING | ST_CONNECTED | ST_DISCONNECTING;

// A change of the state word: the bits of `clear` go, then the bits of `set` come.
struct StateChange {
    DWORD clear;
    DWORD set;
};
constexpr StateChange kNoChange{0, 0};
constexpr StateChange kResetState{0xFFFFFFFFu, 0};
constexpr StateChange kClearConnection{ST_CONNECTION_FLAGS, 0};

// The readiness test: initialised, and neither initialising nor shutting down.
inline bool IsReadyState(DWORD state) {
    return state != 0 && !(state & (ST_INITIALIZING | ST_SHUTTING_DOWN));
}

// The type information of IKovaExtensions from the registered QuimbelKovaLib 1.0.
TypeInfoHolder& KovaExtensionsTypeInfo();

// What tests may change about one object: the channel's timings, the display functions and the
// name of the application's pipe. The class object always creates objects with the defaults.
struct ExtensionsSettings {
    ChannelTimings timings;
    const DisplayApi* display = &RealDisplayApi();
    std::wstring pipeName = kKovaCommandPipeName;
};

class CKovaExtensionsProbe;

class CKovaExtensions : public ComObjectRootMT,
                        public DispatchImpl<IKovaExtensions, &KovaExtensionsTypeInfo>,
                        public ISupportErrorInfo {
public:
    CKovaExtensions();
    ~CKovaExtensions();

    HRESULT FinalConstruct();
    void FinalRelease();
    HRESULT InternalQueryInterface(REFIID iid, void** object);

    // Only before the first Initialize.
    void UseSettings(const ExtensionsSettings& settings);

    // IKovaExtensions
    STDMETHODIMP GetAPIVersion(BSTR* bsVersionNumber) override;
    STDMETHODIMP GetHostCapability(BSTR bsKey, BSTR* pbsValue) override;
    STDMETHODIMP Initialize(ULONG hCallbackWindow) override;
    STDMETHODIMP Shutdown() override;
    STDMETHODIMP StartScanForAdapters() override;
    STDMETHODIMP StartConnectionToAdapter(BSTR bsAdapterId, LONG nSrcScreenRes, LONG nTgtScreenRes, SM Mode) override;
    STDMETHODIMP DisconnectAdapter(BSTR bsAdapterId) override;
    STDMETHODIMP SetScreenMode(SM nScreenMode) override;
    STDMETHODIMP GetHostStatus(BSTR bsKey, BSTR* pbsValue) override;
    STDMETHODIMP SupplyAuthenticationInput(BSTR bsKey) override;
    STDMETHODIMP GetAdapterInformation(BSTR bsAdapterId, BSTR bsKey, BSTR* pbsValue) override;
    STDMETHODIMP GetAdapterList(BSTR bsFilter, BSTR bsType, BSTR* pbsAdapterList) override;

    // ISupportErrorInfo
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

    // The state word as one untorn read.
    DWORD State() const { return m_dwState.load(); }
    // The session number for the object's trace lines (kNoTraceSession outside a session).
    TraceSession TraceNumber() const;

    // The splitter of the media selection of GetAdapterList: cuts the first id (at least 12
    // characters) off the front of `rest`; false ends the walk.
    static bool TakeNextAdapterId(std::wstring& rest, std::wstring& id);

    // The session's event callback; `context` is the object. Runs on the reader thread.
    static void OnChannelEvent(void* context, NotificationKind kind, const wchar_t* value);
    // The application ended the session (the pipe broke). Runs on the reader thread.
    static void OnChannelSessionEnded(void* context, TraceSession session);

private:
    friend class CKovaExtensionsProbe;  // tests reach the notification path through it

    // The launched application's process and its first thread.
    struct AppProcess {
        UniqueHandle hProcess;
        UniqueHandle hThread;
        DWORD dwProcessId = 0;
        DWORD dwThreadId = 0;
    };

    // What a worker carries from the call that accepted its request: the object session it
    // belongs to, that session's window and channel session, and the adapter concerned. Nothing
    // a worker does after its session ended touches a later session.
    struct WorkerTicket {
        CKovaExtensions* object = nullptr;
        DWORD generation = 0;
        HWND window = nullptr;
        TraceSession session = kNoTraceSession;
        std::wstring adapterId;
        SM mode = Extended;
    };
    // The ticket for a request accepted now; call under m_csState.
    WorkerTicket TicketLocked();

    // Where the confirmation of the connection being made stands, so that the client hears of
    // one connection's events in the application's order.
    enum class ConnectPhase {
        kIdle,         // no connect worker waits
        kWaiting,      // the connect worker waits for the outcome
        kConfirmed,    // the reader saw the confirmation; the worker has not reported it yet
        kDropPending,  // and then a disconnection, which the worker reports after it
    };

    static DWORD WINAPI InitThreadProc(void* ticket);
    static DWORD WINAPI ScanThreadProc(void* ticket);
    static DWORD WINAPI ConnectThreadProc(void* ticket);
    static DWORD WINAPI DisconnectThreadProc(void* ticket);

    void RunInitialization(const WorkerTicket& ticket);
    void RunScan(const WorkerTicket& ticket);
    void RunConnection(const WorkerTicket& ticket);
    void RunDisconnection(const WorkerTicket& ticket);

    // Starts a worker thread that holds a reference on the object until it ends, and puts its
    // handle into `slot` in place of the previous run's. False when the thread cannot be
    // created (the previous handle is closed all the same).
    bool StartWorker(LPTHREAD_START_ROUTINE proc, UniqueHandle& slot, const WorkerTicket& ticket);

    // The session's end, by whichever way: state 0, handles closed, a new generation. Only for
    // the generation given; false when that session had ended already.
    bool ResetSession(DWORD generation);
    // The work of Shutdown, also for the final release (never through the interface).
    HRESULT ShutdownSession();
    // The helpers behind SetScreenMode and GetAdapterInformation, for the object's own use.
    HRESULT ApplyScreenMode(SM mode);
    HRESULT QueryAdapterInformation(BSTR bsAdapterId, BSTR bsKey, BSTR* pbsValue);
    // The one error line of a failure that is posted to the client: what failed, the noted
    // cause, and the reason posted. Never throws.
    static void TraceFailure(TraceSession session, const wchar_t* what, const std::wstring& detail,
                             ReasonCode reason) noexcept;

    // Applies `change` under the state lock, then posts to the callback window if it still is a
    // window. The lock is never held while posting.
    void NotifyClient(UINT message, WPARAM wParam, LPARAM lParam, StateChange change);
    // As above with an automation string in lParam; the string passes to the receiver only when
    // the post happens, and is freed otherwise.
    void NotifyClientWithString(UINT message, WPARAM wParam, BSTR text, StateChange change);
    // A worker's outcome: the change only while its session lasts, the post to its own window.
    void NotifyFromWorker(const WorkerTicket& ticket, UINT message, WPARAM wParam, LPARAM lParam, StateChange change);
    void ChangeState(StateChange change);
    // Under m_csState (a StateLock, which traces the change): applies `change`.
    void ChangeStateLocked(StateChange change);

    // m_csState, held for one short step. A change of the state word made under it is traced
    // once the lock is let go, so no log write ever waits under the lock.
    class StateLock {
    public:
        explicit StateLock(CKovaExtensions& object);
        ~StateLock();
        StateLock(const StateLock&) = delete;
        StateLock& operator=(const StateLock&) = delete;

    private:
        CKovaExtensions& object_;
        DWORD before_;
    };
    bool ChangeStateFor(DWORD generation, StateChange change);
    static void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static void PostString(HWND window, UINT message, WPARAM wParam, const std::wstring& text);
    // The connect worker's record of a confirmed connection: ST_CONNECTED in place of the
    // other connection flags, and the adapter's id, unless the connection's session has ended.
    void MarkConnected(const WorkerTicket& ticket);

    // m_bsAdapterId is shared by client threads, workers and the reader thread: every access
    // copies or swaps it under m_csState.
    std::wstring AdapterIdText();
    // Puts `id` in place (an empty string when `id` is null) and returns the previous string.
    UniqueBstr SwapAdapterId(UniqueBstr id);
    void ClearAdapterId();

    UniqueBstr m_bsApiVersion;
    bool m_bConstructed = false;
    CriticalSection m_csState;
    std::atomic<HWND> m_hCallbackWindow{nullptr};
    // The thread handles and m_piApp are swapped under m_csState and closed outside it.
    UniqueHandle m_hInitThread;
    UniqueHandle m_hConnectThread;
    UniqueHandle m_hDisconnectThread;
    UniqueHandle m_hScanThread;
    AppProcess m_piApp;
    std::atomic<LONG> m_nAdaptersFound{0};
    UniqueBstr m_bsAdapterId;
    // Written by StartConnectionToAdapter, read by the connect worker.
    std::atomic<SM> m_nScreenMode{Extended};
    // Read by other threads without the lock: std::atomic gives single, untorn loads and stores.
    std::atomic<DWORD> m_dwState{0};
    // Under m_csState: the object session (one Initialize to its reset) counted up at each reset,
    // and the channel session that it opened.
    DWORD m_nGeneration = 1;
    TraceSession m_nChannelSession = kNoTraceSession;
    ConnectPhase m_connectPhase = ConnectPhase::kIdle;
    DWORD m_connectPhaseGeneration = 0;
    ReasonCode m_pendingDropReason = RC_CONNECTION_DROPPED;
    // The last channel session that the application ended (the pipe broke), under m_csState.
    TraceSession m_nBrokenChannelSession = kNoTraceSession;
    bool WasBrokenByApplication(TraceSession session);

    const DisplayApi* m_displayApi = &RealDisplayApi();

    // Declared last so that it is destroyed first: its reader thread calls OnChannelEvent,
    // which uses the fields above, until the channel has stopped it.
    AutomationChannel m_channel;
};
