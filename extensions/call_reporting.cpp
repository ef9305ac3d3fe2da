#include "extensions/call_reporting.h"

#include <oleauto.h>

#include <cstdint>
#include <cwchar>

#include "QuimbelKovaLib.h"
#include "base/escaped_text.h"
#include "base/failure_cause.h"
#include "base/thread_slot.h"
#include "com/com_ptr.h"
#include "extensions/kova_extensions.h"
#include "interface/kova_client.h"

namespace {

// How deep this thread is inside the object's entry points (or its final release).
ThreadSlot g_entryDepth;

intptr_t EntryDepth() { return reinterpret_cast<intptr_t>(g_entryDepth.Get()); }

std::wstring CodeName(HRESULT code) {
    if (const kova::CodeInfo* row = kova::DescribeReturnCode(code)) return row->name;
    wchar_t hex[16];
    std::swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(code));
    return hex;
}

void SetCallerErrorInfo(const std::wstring& description) {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(::CreateErrorInfo(create.Receive()))) return;
    create->SetGUID(IID_IKovaExtensions);
    create->SetSource(const_cast<LPOLESTR>(kKovaExtensionsProgId));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()))) ::SetErrorInfo(0, info.Get());
}

}  // namespace

HRESULT FailWith(HRESULT code, const std::wstring& cause) {
    if (!cause.empty()) NoteFailureCause(L"%ls", cause.c_str());
    return code;
}

std::wstring ErrorDescription(HRESULT code, const std::wstring& cause) {
    return DescribedFailure(CodeName(code), kova::DescribeReturnCode(code), cause);
}

std::wstring DescribedFailure(const std::wstring& name, const kova::CodeInfo* row, const std::wstring& cause) {
    std::wstring description = name + L": " + (row ? row->meaning : L"an unexpected failure");
    if (!cause.empty()) description += L" (" + cause + L")";
    return description;
}

std::wstring CallText(const wchar_t* method, const std::wstring& arguments) {
    return std::wstring(method) + L"(" + arguments + L")";
}

// Texts from outside (the client's arguments, the application's answers) go into the log escaped.
std::wstring QuotedText(BSTR text) { return text ? QuotedForLog(text) : std::wstring(L"null"); }

std::wstring NullOutPointer(const wchar_t* parameter) {
    return std::wstring(parameter) + L" is a null pointer: give the address of a BSTR variable (set to null) for the answer";
}

std::wstring AnswerText(BSTR* out) { return out && *out ? L": " + QuotedForLog(*out) : std::wstring(); }

namespace call_reporting {

bool IsOutermost() { return EntryDepth() == 0; }

EntryScope::EntryScope() { g_entryDepth.Set(reinterpret_cast<void*>(EntryDepth() + 1)); }
EntryScope::~EntryScope() { g_entryDepth.Set(reinterpret_cast<void*>(EntryDepth() - 1)); }

void Begin() { ClearFailureCause(); }

void Succeeded(TraceSession session, HRESULT code, const std::wstring& call, const std::wstring& answer) {
    ::SetErrorInfo(0, nullptr);
    ClearFailureCause();
    if (!call.empty()) {
        KOVA_TRACE_DEBUG(session, L"%ls returned %ls%ls", call.c_str(), CodeName(code).c_str(), answer.c_str());
    }
}

void Failed(TraceSession session, HRESULT code, const std::wstring& call) {
    const std::wstring cause = TakeFailureCause();
    SetCallerErrorInfo(ErrorDescription(code, cause));
    const kova::CodeInfo* row = kova::DescribeReturnCode(code);
    KOVA_TRACE_ERROR(session, L"%ls failed: %ls -> %ls", call.c_str(),
                     !cause.empty() ? cause.c_str() : row ? row->meaning : L"no cause was noted", CodeName(code).c_str());
}

void Lost() { ::SetErrorInfo(0, nullptr); }

HRESULT OutOfMemory() {
    NoteFailureCause(L"the component ran out of memory");
    return E_INTERNAL_ERROR;
}

}  // namespace call_reporting
