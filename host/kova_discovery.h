// Finding the installed Kova application through its entry under the Uninstall key of the
// registry, and building the command line that starts it in automation mode.
#pragma once

#include <windows.h>

#include <string>

enum class LookupResult {
    Found,
    NotFound,
    OutOfMemory,  // the value buffer of an entry could not be allocated
};

// major and minor are set to 0 on entry.
LookupResult FindInstalledKovaVersion(DWORD& major, DWORD& minor);
// text is set to empty on entry; on Found it is "<major>.<minor>" in signed decimal.
LookupResult GetKovaVersionText(std::wstring& text);
// On Found, commandLine is "\"<InstallLocation>KovaApp.exe\" /Automation" and, when asked for,
// executablePath the executable's full path (to be given to CreateProcessW as the application
// name, so that the program started is that file whatever the command line says). An
// "InstallLocation" that contains a quotation mark counts as none. On anything else both are
// left as they were.
LookupResult GetKovaLaunchCommandLine(std::wstring& commandLine, std::wstring* executablePath = nullptr);
