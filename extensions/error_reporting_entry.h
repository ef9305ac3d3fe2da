// The class that the class object creates: CKovaExtensions with its twelve methods wrapped as
// entry points that say what went wrong. After the object's own method has run, a failure code
// sets an error information object on the calling thread (source: the version-independent
// ProgID; GUID: IID_IKovaExtensions; description: the code's name, its meaning and the cause
// noted where the failure was found) and writes one error line; a success clears the thread's
// error information, so a client never reads a stale description.
//
// Only calls from outside report. A call that the object makes to itself while one of these
// methods or the final release runs on the same thread passes straight through, leaving the
// caller's pending error information alone.
#pragma once

#include "extensions/kova_extensions.h"

extern const wchar_t kKovaExtensionsProgId[];  // "QuimbelKovaExtensions.KovaExtensions"

class CErrorReportingKovaExtensions : public CKovaExtensions {
public:
    // Hides the base's: the Shutdown that the final release may run is the object's own.
    void FinalRelease();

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
};

// The description that the error information of a failed call carries: "<NAME>: <meaning>",
// then " (<cause>)" when a cause is known.
std::wstring ErrorDescription(HRESULT code, const std::wstring& cause);
