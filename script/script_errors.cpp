#include "script/script_errors.h"

#include <oleauto.h>

#include <cwchar>

#include "QuimbelKovaScriptLib.h"
#include "base/trace_log.h"
#include "base/unique_bstr.h"
#include "com/com_ptr.h"
#include "kova_client.h"

namespace {

const wchar_t kSource[] = L"QuimbelKovaExtensions.ScriptSession";

}  // namespace

std::wstring DescribeCode(HRESULT code) {
    if (const kova::CodeInfo* row = kova::DescribeReturnCode(code)) {
        return std::wstring(row->name) + L": " + row->meaning;
    }
    wchar_t text[32];
    std::swprintf(text, 32, L"0x%08lX", static_cast<unsigned long>(code));
    return text;
}

HRESULT RaiseError(HRESULT code, const std::wstring& description) {
    KOVA_TRACE_DEBUG(kNoTraceSession, L"Script session: raises 0x%08lX, %ls", static_cast<unsigned long>(code),
                     description.c_str());
    ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(::CreateErrorInfo(create.Receive()))) {
        create->SetGUID(IID_IScriptSession);
        create->SetSource(const_cast<LPOLESTR>(kSource));
        create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()))) ::SetErrorInfo(0, info.Get());
    }
    return code;
}

HRESULT Succeed() {
    ::SetErrorInfo(0, nullptr);
    return S_OK;
}

void ForgetErrorInfo() { ::SetErrorInfo(0, nullptr); }

HRESULT RaiseInnerFailure(IUnknown* inner, const IID& innerIid, HRESULT code) {
    std::wstring description;
    ComPtr<ISupportErrorInfo> support;
    if (inner && SUCCEEDED(inner->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid())) &&
        support->InterfaceSupportsErrorInfo(innerIid) == S_OK) {
        ComPtr<IErrorInfo> info;
        UniqueBstr text;
        if (::GetErrorInfo(0, info.Receive()) == S_OK && info && SUCCEEDED(info->GetDescription(text.Receive())) &&
            text.IsValid() && text.Length() > 0) {
            description = text.Text();
        }
    }
    std::wstring ours = DescribeCode(code);
    // The inner object's description starts with the code's name and adds the cause; one
    // that does not is kept as the cause of ours.
    if (description.empty()) {
        description = ours;
    } else if (description.compare(0, ours.find(L':'), ours, 0, ours.find(L':')) != 0) {
        description = ours + L" (" + description + L")";
    }
    return RaiseError(code, description);
}
