// CKovaExtensions: the one class behind IKovaExtensions, and the class that the class object
// creates. Its state (extensions/object_state.h) says which operations run; workers and the
// session's reader thread report outcomes to the client's callback window as posted messages.
// Every method is an entry point that reports a failure as error information
// (extensions/call_reporting.h).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "QuimbelKovaLib.h"
#include "automation/automation_channel.h"
#include "base/critical_section.h"
#include "base/unique_bstr.h"
#include "com/dispatch_impl.h"
#include "com/object_root.h"
#include "com/type_info_holder.h"
#include "extensions/destroyed_signal.h"
#include "extensions/state_events.h"
#include "extensions/state_flags.h"
#include "host/display_api.h"
#include "interface/kova_client.h"

// The type information of IKovaExtensions from the registered QuimbelKovaLib 1.0.
TypeInfoHolder& KovaExtensionsTypeInfo();

// The version-independent ProgID, the source of the error information.
extern const wchar_t kKovaExtensionsProgId[];  // "QuimbelKovaExtensions.KovaExtensions"

// Starts a worker's thread as CreateModuleThread does; tests replace it to see a start fail.
using WorkerStarter = std::function<HANDLE(WorkerKind kind, LPTHREAD_START_ROUTINE proc, void* param)>;

// Called between a decision and its posts; tests hold a thread there to let another's decision
// come in between.
using DecisionHook = std::function<void(StateEvent event)>;

// What tests may change about one object: the channel's timings, the display functions and the
// name of the application's pipe. The class object always creates objects with the defaults.
struct ExtensionsSettings {
    ChannelTimings timings;
    const DisplayApi* display = &RealDisplayApi();
    std::wstring pipeName = kKovaCommandPipeName;
};

class CKovaExtensionsProbe;
class ObjectState;

class CKovaExtensions : public ComObjectRootMT,
                        public DispatchImpl<IKovaExtensions, &KovaExtensionsTypeInfo>,
                        public ISupportErrorInfo,
                        public kova::IKovaNotices,
                        public kova::IKovaFailureInfo {
public:
    CKovaExtensions();
    ~CKovaExtensions();

    HRESULT FinalConstruct();
    void FinalRelease();
    HRESULT InternalQueryInterface(REFIID iid, void** object);
    // The clients' references. The workers' holds are counted apart, so that the last client's
    // Release ends the session at once, while a worker still waits, instead of when that
    // worker's wait ends.
    ULONG InternalAddRef();
    ULONG InternalRelease();
    // While the object is torn down, a reference taken and dropped cannot destroy it again.
    void MarkDestroying() { references_ = -(LONG_MAX / 2); }

    // Only before the first Initialize.
    void UseSettings(const ExtensionsSettings& settings);
    // How the workers' threads start (empty: CreateModuleThread); tests make a start fail.
    // Only before the first Initialize.
    void SetWorkerStarter(WorkerStarter starter) { startWorker_ = std::move(starter); }
    // What runs between each decision and its posts (empty: nothing). Only before the first
    // Initialize.
    void SetDecisionHook(DecisionHook hook) { decided_ = std::move(hook); }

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

    // IKovaNotices (extensions/kova_notices.cpp)
    STDMETHODIMP SetApplicationEndedMessage(UINT message) override;
    STDMETHODIMP GetDestroyedEvent(HANDLE* event) override;

    // IKovaFailureInfo (extensions/kova_notices.cpp)
    STDMETHODIMP GetInitializationFailure(BSTR* description) override;

    // The state word, read under the state lock.
    DWORD State();
    // The session number for the object's trace lines (kNoTraceSession outside a session).
    TraceSession TraceNumber() const;

    // The splitter of the media selection of GetAdapterList: cuts the first id (at least 12
    // characters) off the front of `rest`; false ends the walk.
    static bool TakeNextAdapterId(std::wstring& rest, std::wstring& id);

    // The session's event callback; `context` is the object. Runs on the reader thread.
    static void OnChannelEvent(void* context, NotificationKind kind, const wchar_t* value);
    // The application ended the session (the pipe broke). Runs on the reader thread.
    static void OnChannelSessionEnded(void* context, TraceSession session, const wchar_t* cause);

private:
    friend class CKovaExtensionsProbe;  // tests reach the state and the notification path

    // The method bodies, behind the entry points.
    HRESULT InitializeSession(ULONG hCallbackWindow);
    HRESULT ShutdownSession();
    HRESULT StartScan();
    HRESULT StartConnection(BSTR bsAdapterId, LONG nSrcScreenRes, LONG nTgtScreenRes, SM Mode);
    HRESULT StartDisconnection(BSTR bsAdapterId);
    // Why a connection or a scan was refused: the connected adapter, or the connection or
    // disconnection under way (from the refusing decision).
    static std::wstring ConnectionInTheWay(const Decision& refused);
    HRESULT QueryHostCapability(BSTR bsKey, BSTR* pbsValue);
    HRESULT QueryHostStatus(BSTR bsKey, BSTR* pbsValue);
    HRESULT QueryAdapterInformation(BSTR bsAdapterId, BSTR bsKey, BSTR* pbsValue);
    HRESULT QueryAdapterList(BSTR bsFilter, BSTR bsType, BSTR* pbsAdapterList);
    HRESULT ApplyScreenMode(SM mode, HANDLE stop = nullptr);
    // The readiness test, under the state lock.
    bool IsReady();

    // The workers: each runs one accepted request to its one outcome.
    void RunInitialization(RequestTicket& ticket);
    void RunScan(RequestTicket& ticket);
    void RunConnection(RequestTicket& ticket);
    void RunDisconnection(RequestTicket& ticket);
    // CONNECT has gone to the application; `context` is the worker's.
    static void OnConnectWritten(void* context);
    using WorkerRun = void (CKovaExtensions::*)(RequestTicket& ticket);
    struct WorkerStart;
    static DWORD WINAPI WorkerThreadProc(void* start);
    // Starts a worker thread that holds the object until it ends, and keeps its handle in
    // place of the previous run's. False when the thread cannot be created.
    bool StartWorker(WorkerKind kind, WorkerRun run, const RequestTicket& ticket);
    // The worker's hold on the object, taken before the thread starts and given up as the
    // thread's last act, which may destroy the object.
    void AddWorkerHold();
    void ReleaseWorkerHold();
    // The last client reference is going: the session ends now.
    void OnLastClientRelease();

    // Applies an event to the state, then (with no lock held) traces the change and posts what
    // the decision says, in its turn: it returns once its messages are posted. Returns the
    // decision for its verdict and ticket.
    Decision Apply(StateEvent event, RequestTicket& ticket, EventInput input = EventInput());
    Decision Apply(StateEvent event, EventInput input = EventInput());
    static void Post(HWND window, const ::Post& post);
    // After a decision's posts: counts them delivered, and posts the notice of the
    // application's end when that is due.
    void NoteDelivered();
    void ReportIllegalMove(StateEvent event, const Decision& decision) noexcept;

    // The one error line of a failure that is posted to the client: what failed, its cause,
    // and the reason posted. Never throws.
    static void TraceFailure(TraceSession session, const wchar_t* what, const std::wstring& detail,
                             const std::wstring& cause, ReasonCode reason) noexcept;

    // The description that IKovaFailureInfo gives: set by the init worker before it posts its
    // failure, cleared by an accepted Initialize.
    void SetInitializationFailure(const std::wstring& description) noexcept;

    // Declared first so that it is destroyed last (see IKovaNotices::GetDestroyedEvent).
    DestroyedSignal destroyed_;
    CriticalSection failureLock_;
    std::wstring initializationFailure_;  // guarded by failureLock_
    UniqueBstr m_bsApiVersion;
    bool m_bConstructed = false;
    std::unique_ptr<ObjectState> state_;
    const DisplayApi* m_displayApi = &RealDisplayApi();
    WorkerStarter startWorker_;
    DecisionHook decided_;
    // Clients' references and workers' holds: see InternalAddRef.
    std::atomic<LONG> references_{0};
    std::atomic<LONG> workerHolds_{0};
    std::atomic<bool> clientsGone_{false};

    // Declared last so that it is destroyed first: its reader thread calls OnChannelEvent,
    // which uses the fields above, until the channel has stopped it.
    AutomationChannel m_channel;
};
