// What a call from outside leaves behind. After the method's body has run, a failure code sets
// an error information object on the calling thread (source: the version-independent ProgID;
// GUID: IID_IKovaExtensions; description: the code's name, its meaning and the cause that the
// body noted) and writes one error line; a success clears the thread's error information, so
// a client never reads a stale description.
//
// Only calls from outside report. A call that the object makes to itself while an entry point
// or the final release runs on the same thread passes straight through, leaving the caller's
// pending error information alone.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>

#include "base/trace_log.h"
#include "interface/kova_client.h"

// The cause of a failure that a method body returns, for its entry point to report: the
// thread's slot carries it from the body to the entry, and nowhere else.
HRESULT FailWith(HRESULT code, const std::wstring& cause);

// The description that the error information of a failed call carries: "<NAME>: <meaning>",
// then " (<cause>)" when a cause is known.
std::wstring ErrorDescription(HRESULT code, const std::wstring& cause);
// The same form for any code: "<name>: <meaning of its row> (<cause>)".
std::wstring DescribedFailure(const std::wstring& name, const kova::CodeInfo* row, const std::wstring& cause);

// Texts of the debug and error lines: "Name(arguments)", a quoted BSTR (null as null), the
// answer of an out string (": \"...\"", empty when there is none).
std::wstring CallText(const wchar_t* method, const std::wstring& arguments = std::wstring());
std::wstring QuotedText(BSTR text);
// The cause of a null out pointer: "pbsValue is a null pointer: ...".
std::wstring NullOutPointer(const wchar_t* parameter);
std::wstring AnswerText(BSTR* out);

namespace call_reporting {

bool IsOutermost();
// The thread's depth inside entry points, for the lifetime of a scope.
class EntryScope {
public:
    EntryScope();
    ~EntryScope();
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;
};
// Clears a cause that an earlier, unreported failure left on this thread.
void Begin();
// A success: clears the error information; `call` and `answer` (empty when no debug line is
// wanted) make the debug line.
void Succeeded(TraceSession session, HRESULT code, const std::wstring& call, const std::wstring& answer);
// A failure: sets the error information from the cause that the body noted, writes the line.
void Failed(TraceSession session, HRESULT code, const std::wstring& call);
// Out of memory while reporting: no description, but no stale one either.
void Lost();
// The code of a body that ran out of memory: E_INTERNAL_ERROR.
HRESULT OutOfMemory();

}  // namespace call_reporting

// Runs `body` as the entry point of a call from outside (see above). `describeCall` gives the
// call's text and `describeAnswer` what a success handed out, each built only when a line is
// written; the trace session is the object's once the body has run.
template <class Object, class Body, class DescribeCall, class DescribeAnswer>
HRESULT ReportCall(const Object& object, Body body, DescribeCall describeCall, DescribeAnswer describeAnswer) {
    if (!call_reporting::IsOutermost()) return body();
    call_reporting::Begin();
    HRESULT code;
    {
        call_reporting::EntryScope scope;
        // Nothing leaves an interface method as an exception: a string or list that cannot be
        // allocated is a failure of the call.
        try {
            code = body();
        } catch (const std::bad_alloc&) {
            code = call_reporting::OutOfMemory();
        }
    }
    try {
        if (SUCCEEDED(code)) {
            const bool wanted = TraceEnabled(TraceLevel::Debug);
            call_reporting::Succeeded(object.TraceNumber(), code, wanted ? describeCall() : std::wstring(),
                                      wanted ? describeAnswer() : std::wstring());
        } else {
            call_reporting::Failed(object.TraceNumber(), code, describeCall());
        }
    } catch (...) {
        call_reporting::Lost();
    }
    return code;
}

template <class Object, class Body, class DescribeCall>
HRESULT ReportCall(const Object& object, Body body, DescribeCall describeCall) {
    return ReportCall(object, body, describeCall, [] { return std::wstring(); });
}
