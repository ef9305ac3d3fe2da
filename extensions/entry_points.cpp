// The twelve methods of IKovaExtensions as entry points: each runs its body and reports the
// outcome (extensions/call_reporting.h).
#include <cwchar>
#include <string>

#include "extensions/call_reporting.h"
#include "extensions/kova_extensions.h"
#include "interface/kova_client.h"

namespace {

std::wstring WindowText(ULONG window) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(window));
    return text;
}

}  // namespace

STDMETHODIMP CKovaExtensions::GetAPIVersion(BSTR* bsVersionNumber) {
    return ReportCall(
        *this,
        [&]() -> HRESULT {
            if (!bsVersionNumber) return FailWith(E_INVALID_PARAMETER, NullOutPointer(L"bsVersionNumber"));
            *bsVersionNumber = m_bsApiVersion.IsValid()
                                   ? ::SysAllocStringLen(m_bsApiVersion.Get(), m_bsApiVersion.Length())
                                   : nullptr;
            return *bsVersionNumber ? S_SUCCESS : E_INTERNAL_ERROR;
        },
        [&] { return CallText(L"GetAPIVersion"); }, [&] { return AnswerText(bsVersionNumber); });
}

STDMETHODIMP CKovaExtensions::GetHostCapability(BSTR bsKey, BSTR* pbsValue) {
    return ReportCall(
        *this, [&] { return QueryHostCapability(bsKey, pbsValue); },
        [&] { return CallText(L"GetHostCapability", QuotedText(bsKey)); }, [&] { return AnswerText(pbsValue); });
}

STDMETHODIMP CKovaExtensions::Initialize(ULONG hCallbackWindow) {
    // A client that runs for days picks up changed log settings with its next session.
    RefreshTraceSettings();
    return ReportCall(
        *this, [&] { return InitializeSession(hCallbackWindow); },
        [&] { return CallText(L"Initialize", WindowText(hCallbackWindow)); });
}

STDMETHODIMP CKovaExtensions::Shutdown() {
    return ReportCall(*this, [&] { return ShutdownSession(); }, [&] { return CallText(L"Shutdown"); });
}

STDMETHODIMP CKovaExtensions::StartScanForAdapters() {
    return ReportCall(*this, [&] { return StartScan(); }, [&] { return CallText(L"StartScanForAdapters"); });
}

STDMETHODIMP CKovaExtensions::StartConnectionToAdapter(BSTR bsAdapterId, LONG nSrcScreenRes, LONG nTgtScreenRes,
                                                       SM Mode) {
    return ReportCall(
        *this, [&] { return StartConnection(bsAdapterId, nSrcScreenRes, nTgtScreenRes, Mode); },
        [&] {
            return CallText(L"StartConnectionToAdapter", QuotedText(bsAdapterId) + L", " +
                                                             std::to_wstring(nSrcScreenRes) + L", " +
                                                             std::to_wstring(nTgtScreenRes) + L", " +
                                                             std::to_wstring(static_cast<int>(Mode)));
        });
}

STDMETHODIMP CKovaExtensions::DisconnectAdapter(BSTR bsAdapterId) {
    return ReportCall(
        *this, [&] { return StartDisconnection(bsAdapterId); },
        [&] { return CallText(L"DisconnectAdapter", QuotedText(bsAdapterId)); });
}

STDMETHODIMP CKovaExtensions::SetScreenMode(SM nScreenMode) {
    return ReportCall(
        *this, [&] { return ApplyScreenMode(nScreenMode); },
        [&] { return CallText(L"SetScreenMode", std::to_wstring(static_cast<int>(nScreenMode))); });
}

STDMETHODIMP CKovaExtensions::GetHostStatus(BSTR bsKey, BSTR* pbsValue) {
    return ReportCall(
        *this, [&] { return QueryHostStatus(bsKey, pbsValue); },
        [&] { return CallText(L"GetHostStatus", QuotedText(bsKey)); }, [&] { return AnswerText(pbsValue); });
}

STDMETHODIMP CKovaExtensions::SupplyAuthenticationInput(BSTR) {
    // The input is a secret of the user's: it is never written anywhere, not even its length.
    return ReportCall(
        *this, [] { return static_cast<HRESULT>(E_NOT_IMPL); },
        [] { return CallText(L"SupplyAuthenticationInput", L"(input withheld)"); });
}

STDMETHODIMP CKovaExtensions::GetAdapterInformation(BSTR bsAdapterId, BSTR bsKey, BSTR* pbsValue) {
    return ReportCall(
        *this, [&] { return QueryAdapterInformation(bsAdapterId, bsKey, pbsValue); },
        [&] { return CallText(L"GetAdapterInformation", QuotedText(bsAdapterId) + L", " + QuotedText(bsKey)); },
        [&] { return AnswerText(pbsValue); });
}

STDMETHODIMP CKovaExtensions::GetAdapterList(BSTR bsFilter, BSTR bsType, BSTR* pbsAdapterList) {
    return ReportCall(
        *this, [&] { return QueryAdapterList(bsFilter, bsType, pbsAdapterList); },
        [&] { return CallText(L"GetAdapterList", QuotedText(bsFilter) + L", " + QuotedText(bsType)); },
        [&] { return AnswerText(pbsAdapterList); });
}
