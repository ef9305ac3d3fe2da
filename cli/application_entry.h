// Where the Kova application is installed, as its installer recorded it: the entry named
// "Quimbel(R) Kova" under HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall, read in the
// registry view of kova's own bitness (the component's, since it runs in kova's process).
// Only `check` reads it, to tell the user where the program is looked for.
#pragma once

#include <string>

struct ApplicationEntry {
    bool found = false;           // an entry with that display name
    std::wstring key;             // its registry key
    std::wstring installLocation; // its InstallLocation, empty when missing
    std::wstring program;         // InstallLocation + KovaApp.exe
    bool programExists = false;
};

ApplicationEntry FindApplicationEntry();
