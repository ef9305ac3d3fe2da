#include "tools/kova_app/usage.h"

#include <windows.h>

#include <string>
#include <vector>

#include "tools/kova_app/command_line.h"

std::wstring KovaAppUsage() {
    return L"Usage:\r\n"
           L"  KovaApp.exe /Automation [/Pipe <name>] [/Scenario <path>] [/Log <path>]\r\n"
           L"  KovaApp.exe /Install [/Entry <name>]\r\n"
           L"  KovaApp.exe /Uninstall [/Entry <name>]\r\n"
           L"  KovaApp.exe /?\r\n"
           L"\r\n"
           L"  /Automation       serve the automation pipe, as the Kova application does when the component\r\n"
           L"                    starts it\r\n"
           L"  /Pipe <name>      serve \\\\.\\pipe\\<name> instead of \\\\.\\pipe\\KovaAppCommandPipe\r\n"
           L"                    (else the environment variable KOVA_APP_PIPE names it)\r\n"
           L"  /Scenario <path>  the scenario file (else KOVA_APP_SCENARIO, else KovaApp.scenario beside\r\n"
           L"                    this program, else the built-in demo scenario)\r\n"
           L"  /Log <path>       the request log (else KOVA_APP_LOG, else the scenario's log key)\r\n"
           L"  /Install          register this program as the installed Kova application (the\r\n"
           L"                    application's Uninstall entry in HKEY_LOCAL_MACHINE)\r\n"
           L"  /Uninstall        remove that entry again\r\n"
           L"  /Entry <name>     the entry's key name, QuimbelKova unless given\r\n"
           L"  /?                show this text\r\n"
           L"\r\n"
           L"Exit codes: 0 done, 2 usage error or unreadable scenario, 3 the pipe could not be created,\r\n"
           L"4 no client came, 5 the registry could not be changed, 6 the chaos mode's exit.";
}

bool AsksForUsage() {
    std::vector<std::wstring> args;
    if (!CommandArguments(&args)) return false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (::lstrcmpW(args[i].c_str(), L"/?") == 0 || ::lstrcmpW(args[i].c_str(), L"-?") == 0) return true;
    }
    return false;
}
