#include "tests/reliability/baseline.h"

#include <windows.h>

#include <string>

#include "base/unique_resource.h"
#include "tests/reliability/process_resources.h"
#include "tests/support/fake_display.h"
#include "tests/support/message_window.h"
#include "tests/support/paths.h"
#include "tests/support/process_start.h"

int RunBaseline(ChaosApplication& application) {
    FakeDisplay display;
    MessageWindow window;
    application.PrepareSession(1, "correct", "create_pipe=false\nwait_client_ms=100\n");
    std::wstring command = L"\"" + WinePathFromUnix(KOVA_APP_DIR) + L"\\KovaApp.exe\" /Automation";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (StartProcess(command, FALSE, 0, startup, process)) {
        UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
        ::WaitForSingleObject(processHandle.Get(), 10000);
    }
    window.PumpFor(100);
    MeasureProcessResources();
    return 0;
}
