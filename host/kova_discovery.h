// Finding the installed Kova application through its entry under the Uninstall key of the
// registry, and building the command line that starts it in automation mode. The component and
// kova.exe's `check` both find it with this code, so they agree on what is usable.
#pragma once

#include <windows.h>

#include <string>

enum class LookupResult {
    Found,
    NotFound,
    Unsupported,  // an entry has a version, but not one that Initialize takes
    OutOfMemory,  // the value buffer of an entry could not be allocated
};

// What a lookup found, or why it found nothing usable.
struct KovaLookup {
    explicit KovaLookup(LookupResult result = LookupResult::NotFound) : result(result) {}

    LookupResult result;
    // Why the result is not Found, in one sentence; empty when Found (and for OutOfMemory).
    std::wstring cause;
    // The Uninstall entry the result speaks of ("HKLM\...\Uninstall\<name>" and its registry
    // view): the one that decided, or else the last one with an accepted display name that did
    // not; empty when no entry had one.
    std::wstring entry;

    bool Found() const { return result == LookupResult::Found; }
};

// major and minor are set to 0 on entry.
KovaLookup FindInstalledKovaVersion(DWORD& major, DWORD& minor);
// The version rule of Initialize: each number is tested by itself against the oldest version
// that speaks this protocol (2.1).
bool IsSupportedKovaVersion(DWORD major, DWORD minor);
// FindInstalledKovaVersion with that rule: an installed version that it refuses is Unsupported
// (major and minor then hold it).
KovaLookup FindSupportedKovaVersion(DWORD& major, DWORD& minor);
// text is set to empty on entry; on Found it is "<major>.<minor>" in signed decimal.
KovaLookup GetKovaVersionText(std::wstring& text);
// On Found, commandLine is "\"<executable>\" /Automation", the executable being KovaApp.exe
// inside the "InstallLocation" folder, joined with a backslash whether or not the stored text
// ends with one, as a full path. When asked for, executablePath is that path (to be given to
// CreateProcessW as the application name, so that the program started is that file whatever
// the command line says) and installFolder the folder's full path without its final backslash
// (the program's current directory). An "InstallLocation" that contains a quotation mark, is
// not an absolute path, or in which the executable's parent folder would not be the folder
// itself counts as none. On anything else the outputs are left as they were.
KovaLookup GetKovaLaunchCommandLine(std::wstring& commandLine, std::wstring* executablePath = nullptr,
                                    std::wstring* installFolder = nullptr);
