// Error information of the script session: every member that fails raises a COM error (an
// error information object on the calling thread, which IDispatch hands to the script host
// through EXCEPINFO); every member that succeeds clears it.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <string>

// "E_NOT_INITIALIZED: <meaning>" from the client header's table; a code outside it in hex.
std::wstring DescribeCode(HRESULT code);

// Sets error information with `description` and returns `code`.
HRESULT RaiseError(HRESULT code, const std::wstring& description);
// Clears the thread's error information and returns S_OK.
HRESULT Succeed();

// Clears what an earlier call left on the thread, so that error information found after a
// call of the inner object is that call's own.
void ForgetErrorInfo();
// After a failed call of the inner object: raises `code` with the inner object's own
// description when it set one (it names the code and the cause), else the table's.
HRESULT RaiseInnerFailure(IUnknown* inner, const IID& innerIid, HRESULT code);
