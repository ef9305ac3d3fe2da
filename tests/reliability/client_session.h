// What every reliability program does with the object: create it as a client of the component
// would get it (with the short test timings and the fake display), and run one well-behaved
// session through it from Initialize to Shutdown, checking each outcome.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "com/com_object.h"
#include "extensions/kova_extensions.h"
#include "tests/reliability/reliability_run.h"
#include "tests/support/fake_display.h"
#include "tests/support/message_window.h"

// A new object with one reference held by the caller, meeting its application on `pipeName`.
CKovaExtensions* CreateTestObject(FakeDisplay& display, const std::wstring& pipeName);
// Gives up one reference (the object has two IUnknown bases).
inline ULONG ReleaseObject(CKovaExtensions* object) { return static_cast<IKovaExtensions*>(object)->Release(); }

// Initialize, a scan of the three adapters, a connection to the default adapter, a status
// query, the disconnection and Shutdown, each awaited and checked. False (with failures
// reported) when any step went wrong. The window's messages are cleared first.
bool RunWellBehavedSession(IKovaExtensions* object, MessageWindow& window, RunReport* report,
                           const std::string& where);

// Pumps `window` until the process holds no object and no worker of the component any more;
// false (and a failure reported) after `timeoutMs`.
bool WaitForComponentIdle(MessageWindow& window, DWORD timeoutMs, RunReport* report, const std::string& where);

// Pumps `window` until `done` holds, looking at it every few milliseconds (it may turn true
// without a message arriving); false when it still does not hold after `timeoutMs`.
bool PumpWhileWaiting(MessageWindow& window, const std::function<bool()>& done, DWORD timeoutMs);
