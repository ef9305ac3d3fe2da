#include "extensions/kova_extensions.h"

#include <memory>
#include <new>
#include <utility>

#include "base/failure_cause.h"
#include "base/format_text.h"
#include "base/internal_fault.h"
#include "base/module_thread.h"
#include "base/trace_log.h"
#include "extensions/call_reporting.h"
#include "extensions/allocation_guard.h"
#include "extensions/object_state.h"
#include "host/display_topology.h"
#include "interface/kova_client.h"

const wchar_t kKovaExtensionsProgId[] = L"QuimbelKovaExtensions.KovaExtensions";

TypeInfoHolder& KovaExtensionsTypeInfo() {
    static TypeInfoHolder holder(LIBID_QuimbelKovaLib, 1, 0, 0x409, IID_IKovaExtensions);
    return holder;
}

CKovaExtensions::CKovaExtensions()
    : state_(std::make_unique<ObjectState>()), m_channel(&CKovaExtensions::OnChannelEvent, this) {
    m_channel.SetSessionEndCallback(&CKovaExtensions::OnChannelSessionEnded, this);
}

CKovaExtensions::~CKovaExtensions() = default;

HRESULT CKovaExtensions::FinalConstruct() {
    // Construction always reports success: an object whose strings or state could not be made
    // still exists and refuses Initialize.
    m_bsApiVersion.Reset(::SysAllocString(L"1.0"));
    m_bConstructed = state_->IsUsable() && m_bsApiVersion.IsValid();
    return S_OK;
}

void CKovaExtensions::FinalRelease() {
    // An aggregated object, whose clients' references are the aggregate's, ends its session
    // here; otherwise the last client's Release has ended it already.
    if (State() != 0) (void)ShutdownSession();
    m_bsApiVersion.Reset();
}

HRESULT CKovaExtensions::InternalQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IKovaExtensions) {
        *object = static_cast<IKovaExtensions*>(this);
        return S_OK;
    }
    if (iid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(this);
        return S_OK;
    }
    if (iid == kova::IID_IKovaNotices) {
        *object = static_cast<kova::IKovaNotices*>(this);
        return S_OK;
    }
    if (iid == kova::IID_IKovaFailureInfo) {
        *object = static_cast<kova::IKovaFailureInfo*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

// The count holds the clients' references and the workers' holds together; a worker adds to
// the count before it adds to the holds and takes from the holds before the count, so the
// holds never exceed the workers' share. A release that would leave the count equal to the
// holds is the last client's: it ends the session first, while its own reference still keeps
// the object.
ULONG CKovaExtensions::InternalAddRef() { return static_cast<ULONG>(++references_); }

ULONG CKovaExtensions::InternalRelease() {
    for (;;) {
        LONG count = references_.load();
        if (count - 1 > 0 && count - 1 == workerHolds_.load() && !clientsGone_.exchange(true)) {
            OnLastClientRelease();
            continue;
        }
        if (references_.compare_exchange_weak(count, count - 1)) return static_cast<ULONG>(count - 1);
    }
}

void CKovaExtensions::AddWorkerHold() {
    if (IUnknown* outer = OuterUnknown()) {
        outer->AddRef();
        return;
    }
    ++references_;
    ++workerHolds_;
}

void CKovaExtensions::ReleaseWorkerHold() {
    if (IUnknown* outer = OuterUnknown()) {
        outer->Release();
        return;
    }
    --workerHolds_;
    static_cast<IKovaExtensions*>(this)->Release();
}

void CKovaExtensions::OnLastClientRelease() {
    // While initialising, the init worker ends the session once it has started.
    if (state_->ShutDownWhenStarted()) return;
    if (State() != 0) (void)ShutdownSession();
}

DWORD CKovaExtensions::State() { return state_->Word(); }

bool CKovaExtensions::IsReady() { return state_->IsReady(); }

void CKovaExtensions::UseSettings(const ExtensionsSettings& settings) {
    m_channel.SetTimings(settings.timings);
    m_channel.SetPipeName(settings.pipeName);
    m_displayApi = settings.display ? settings.display : &RealDisplayApi();
}

TraceSession CKovaExtensions::TraceNumber() const { return m_channel.SessionNumber(); }

void CKovaExtensions::TraceFailure(TraceSession session, const wchar_t* what, const std::wstring& detail,
                                   const std::wstring& cause, ReasonCode reason) noexcept {
    try {
        KOVA_TRACE_ERROR(session, L"%ls%ls: %ls -> %ls", what, detail.c_str(),
                         cause.empty() ? L"no cause was noted" : cause.c_str(), kova::ReasonName(reason));
    } catch (const std::bad_alloc&) {
        // The line is lost; the outcome is posted all the same.
    }
}

// A window that no longer exists gets nothing: the post fails (ERROR_INVALID_WINDOW_HANDLE),
// which is the answer IsWindow would have given, without a second call per message.
void CKovaExtensions::Post(HWND window, const ::Post& post) {
    if (!window) return;
    if (!post.withText) {
        ::PostMessageW(window, post.message, post.wParam, post.count);
        return;
    }
    UniqueBstr text = UniqueBstr::FromText(post.text);
    if (!text.IsValid()) return;  // a message whose string cannot be made is not posted
    if (::PostMessageW(window, post.message, post.wParam, reinterpret_cast<LPARAM>(text.Get()))) {
        (void)text.Release();  // the receiver frees it
    }
}

Decision CKovaExtensions::Apply(StateEvent event, RequestTicket& ticket, EventInput input) {
    Decision decision = state_->Transition(event, ticket, std::move(input));
    if (decision.illegal) ReportIllegalMove(event, decision);
    if (decision.after != decision.before) {
        KOVA_TRACE_DEBUG(decision.traceSession, L"state 0x%02lX -> 0x%02lX (%ls)", decision.before, decision.after,
                         StateEventName(event));
    }
    // What the session held closes before the client hears of its end.
    decision.released = SessionResources();
    if (decided_) decided_(event);
    if (decision.postingTurn != 0) state_->WaitForPostingTurn(decision.postingTurn);
    for (int i = 0; i < decision.postCount; ++i) Post(decision.window, decision.posts[i]);
    if (decision.delivers) NoteDelivered();
    if (decision.postingTurn != 0) state_->EndPostingTurn(decision.postingTurn);
    return decision;
}

// Never throws: the decision's posting turn must come to an end, or every later post would wait.
void CKovaExtensions::ReportIllegalMove(StateEvent event, const Decision& decision) noexcept {
    try {
        ReportInternalFault(decision.traceSession,
                            FormatText(L"the event %ls cannot happen in state 0x%02lX (row %d of the table)",
                                       StateEventName(event), decision.before, decision.row)
                                .c_str());
    } catch (const std::bad_alloc&) {
        ReportInternalFault(decision.traceSession, L"an event that cannot happen in this state");
    }
}

void CKovaExtensions::NoteDelivered() {
    HWND window = nullptr;
    ::Post notice;
    while (state_->Delivered(&window, &notice)) Post(window, notice);
}

Decision CKovaExtensions::Apply(StateEvent event, EventInput input) {
    RequestTicket none;
    return Apply(event, none, std::move(input));
}

struct CKovaExtensions::WorkerStart {
    CKovaExtensions* object;
    WorkerRun run;
    RequestTicket ticket;
};

bool CKovaExtensions::StartWorker(WorkerKind kind, WorkerRun run, const RequestTicket& ticket) {
    auto* start = new (std::nothrow) WorkerStart{this, run, ticket};
    if (!start) {
        NoteFailureCause(L"no memory to start a worker");
        return false;
    }
    AddWorkerHold();
    UniqueHandle thread(startWorker_ ? startWorker_(kind, &CKovaExtensions::WorkerThreadProc, start)
                                     : CreateModuleThread(&CKovaExtensions::WorkerThreadProc, start));
    if (!thread.IsValid()) {
        NoteFailureCause(L"CreateThread for a worker failed with error %lu", ::GetLastError());
        delete start;
        ReleaseWorkerHold();  // the caller's own reference keeps the object
        return false;
    }
    UniqueHandle previous = state_->StoreWorker(kind, std::move(thread));
    return true;
}

// A worker runs its request, then gives up its hold on the object as its last act.
DWORD WINAPI CKovaExtensions::WorkerThreadProc(void* param) {
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(param));
    CKovaExtensions* self = start->object;
    OrOnAllocationFailure(0, [&] {
        (self->*start->run)(start->ticket);
        return 0;
    });
    start.reset();
    self->ReleaseWorkerHold();
    return 0;
}

STDMETHODIMP CKovaExtensions::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IKovaExtensions ? S_OK : S_FALSE;
}

HRESULT CKovaExtensions::ApplyScreenMode(SM mode, HANDLE stop) {
    return OrOnAllocationFailure<HRESULT>(E_INTERNAL_ERROR, [&] {
        std::wstring cause;
        const HRESULT result = ::SetScreenMode(mode, *m_displayApi, stop, &cause);
        return FAILED(result) ? FailWith(result, cause) : result;
    });
}
