#include "extensions/error_reporting_entry.h"

#include <oleauto.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "base/failure_cause.h"
#include "base/thread_slot.h"
#include "base/trace_log.h"
#include "com/com_ptr.h"
#include "interface/kova_client.h"

const wchar_t kKovaExtensionsProgId[] = L"QuimbelKovaExtensions.KovaExtensions";

namespace {

// How deep this thread is inside the object's entry points (or its final release).
ThreadSlot g_entryDepth;

intptr_t EntryDepth() { return reinterpret_cast<intptr_t>(g_entryDepth.Get()); }

class EntryScope {
public:
    EntryScope() { g_entryDepth.Set(reinterpret_cast<void*>(EntryDepth() + 1)); }
    ~EntryScope() { g_entryDepth.Set(reinterpret_cast<void*>(EntryDepth() - 1)); }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;
};

std::wstring CodeName(HRESULT code) {
    if (const kova::CodeInfo* row = kova::DescribeReturnCode(code)) return row->name;
    wchar_t hex[16];
    std::swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(code));
    return hex;
}

// Quoted for a log line; a null BSTR is written as null.
std::wstring Quoted(BSTR text) { return text ? L"\"" + std::wstring(text) + L"\"" : std::wstring(L"null"); }

void SetCallerErrorInfo(const std::wstring& description) {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(::CreateErrorInfo(create.Receive()))) return;
    create->SetGUID(IID_IKovaExtensions);
    create->SetSource(const_cast<LPOLESTR>(kKovaExtensionsProgId));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()))) ::SetErrorInfo(0, info.Get());
}

// The out string of a successful call, for the debug line.
std::wstring Answer(BSTR* out) { return out && *out ? L": \"" + std::wstring(*out) + L"\"" : std::wstring(); }

// Reports the result of the call that `describeCall` describes; `describeAnswer` gives what a
// success handed out. Both are built only when a line is written.
template <class Describe, class DescribeAnswer>
HRESULT Report(TraceSession session, HRESULT code, Describe describeCall, DescribeAnswer describeAnswer) {
    try {
        if (SUCCEEDED(code)) {
            ::SetErrorInfo(0, nullptr);
            ClearFailureCause();
            KOVA_TRACE_DEBUG(session, L"%ls returned %ls%ls", describeCall().c_str(), CodeName(code).c_str(),
                             describeAnswer().c_str());
            return code;
        }
        std::wstring cause = TakeFailureCause();
        SetCallerErrorInfo(ErrorDescription(code, cause));
        const kova::CodeInfo* row = kova::DescribeReturnCode(code);
        KOVA_TRACE_ERROR(session, L"%ls failed: %ls -> %ls", describeCall().c_str(),
                         !cause.empty() ? cause.c_str() : row ? row->meaning : L"no cause was noted",
                         CodeName(code).c_str());
    } catch (...) {
        // Out of memory: no description, but no stale one either.
        ::SetErrorInfo(0, nullptr);
    }
    return code;
}

// Runs `method` as an entry point: the reporting happens only for the outermost call on this
// thread. A cause left over from an earlier failure that nobody reported is not this call's.
template <class Method, class Describe, class DescribeAnswer>
HRESULT Enter(const CKovaExtensions& object, Method method, Describe describeCall, DescribeAnswer describeAnswer) {
    if (EntryDepth() > 0) return method();
    ClearFailureCause();
    HRESULT code;
    {
        EntryScope scope;
        code = method();
    }
    return Report(object.TraceNumber(), code, describeCall, describeAnswer);
}

template <class Method, class Describe>
HRESULT Enter(const CKovaExtensions& object, Method method, Describe describeCall) {
    return Enter(object, method, describeCall, [] { return std::wstring(); });
}

std::wstring Call(const wchar_t* method, const std::wstring& arguments = std::wstring()) {
    return std::wstring(method) + L"(" + arguments + L")";
}

}  // namespace

std::wstring ErrorDescription(HRESULT code, const std::wstring& cause) {
    const kova::CodeInfo* row = kova::DescribeReturnCode(code);
    std::wstring description = CodeName(code) + L": " + (row ? row->meaning : L"an unexpected failure");
    if (!cause.empty()) description += L" (" + cause + L")";
    return description;
}

void CErrorReportingKovaExtensions::FinalRelease() {
    EntryScope scope;
    CKovaExtensions::FinalRelease();
}

STDMETHODIMP CErrorReportingKovaExtensions::GetAPIVersion(BSTR* bsVersionNumber) {
    return Enter(*this, [&] { return CKovaExtensions::GetAPIVersion(bsVersionNumber); },
                 [&] { return Call(L"GetAPIVersion"); }, [&] { return Answer(bsVersionNumber); });
}

STDMETHODIMP CErrorReportingKovaExtensions::GetHostCapability(BSTR bsKey, BSTR* pbsValue) {
    return Enter(*this, [&] { return CKovaExtensions::GetHostCapability(bsKey, pbsValue); },
                 [&] { return Call(L"GetHostCapability", Quoted(bsKey)); }, [&] { return Answer(pbsValue); });
}

STDMETHODIMP CErrorReportingKovaExtensions::Initialize(ULONG hCallbackWindow) {
    // A client that runs for days picks up changed log settings with its next session.
    RefreshTraceSettings();
    return Enter(*this, [&] { return CKovaExtensions::Initialize(hCallbackWindow); }, [&] {
        wchar_t window[16];
        std::swprintf(window, 16, L"0x%08lX", static_cast<unsigned long>(hCallbackWindow));
        return Call(L"Initialize", window);
    });
}

STDMETHODIMP CErrorReportingKovaExtensions::Shutdown() {
    return Enter(*this, [&] { return CKovaExtensions::Shutdown(); }, [&] { return Call(L"Shutdown"); });
}

STDMETHODIMP CErrorReportingKovaExtensions::StartScanForAdapters() {
    return Enter(*this, [&] { return CKovaExtensions::StartScanForAdapters(); },
                 [&] { return Call(L"StartScanForAdapters"); });
}

STDMETHODIMP CErrorReportingKovaExtensions::StartConnectionToAdapter(BSTR bsAdapterId, LONG nSrcScreenRes,
                                                                     LONG nTgtScreenRes, SM Mode) {
    return Enter(
        *this, [&] { return CKovaExtensions::StartConnectionToAdapter(bsAdapterId, nSrcScreenRes, nTgtScreenRes, Mode); },
        [&] {
            return Call(L"StartConnectionToAdapter", Quoted(bsAdapterId) + L", " + std::to_wstring(nSrcScreenRes) +
                                                         L", " + std::to_wstring(nTgtScreenRes) + L", " +
                                                         std::to_wstring(static_cast<int>(Mode)));
        });
}

STDMETHODIMP CErrorReportingKovaExtensions::DisconnectAdapter(BSTR bsAdapterId) {
    return Enter(*this, [&] { return CKovaExtensions::DisconnectAdapter(bsAdapterId); },
                 [&] { return Call(L"DisconnectAdapter", Quoted(bsAdapterId)); });
}

STDMETHODIMP CErrorReportingKovaExtensions::SetScreenMode(SM nScreenMode) {
    return Enter(*this, [&] { return CKovaExtensions::SetScreenMode(nScreenMode); },
                 [&] { return Call(L"SetScreenMode", std::to_wstring(static_cast<int>(nScreenMode))); });
}

STDMETHODIMP CErrorReportingKovaExtensions::GetHostStatus(BSTR bsKey, BSTR* pbsValue) {
    return Enter(*this, [&] { return CKovaExtensions::GetHostStatus(bsKey, pbsValue); },
                 [&] { return Call(L"GetHostStatus", Quoted(bsKey)); }, [&] { return Answer(pbsValue); });
}

STDMETHODIMP CErrorReportingKovaExtensions::SupplyAuthenticationInput(BSTR bsKey) {
    // The input is a secret of the user's: it is never written anywhere, not even its length.
    return Enter(*this, [&] { return CKovaExtensions::SupplyAuthenticationInput(bsKey); },
                 [&] { return Call(L"SupplyAuthenticationInput", L"(input withheld)"); });
}

STDMETHODIMP CErrorReportingKovaExtensions::GetAdapterInformation(BSTR bsAdapterId, BSTR bsKey, BSTR* pbsValue) {
    return Enter(*this, [&] { return CKovaExtensions::GetAdapterInformation(bsAdapterId, bsKey, pbsValue); },
                 [&] { return Call(L"GetAdapterInformation", Quoted(bsAdapterId) + L", " + Quoted(bsKey)); },
                 [&] { return Answer(pbsValue); });
}

STDMETHODIMP CErrorReportingKovaExtensions::GetAdapterList(BSTR bsFilter, BSTR bsType, BSTR* pbsAdapterList) {
    return Enter(*this, [&] { return CKovaExtensions::GetAdapterList(bsFilter, bsType, pbsAdapterList); },
                 [&] { return Call(L"GetAdapterList", Quoted(bsFilter) + L", " + Quoted(bsType)); },
                 [&] { return Answer(pbsAdapterList); });
}
