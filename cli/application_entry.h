// Where the Kova application is installed, as its installer recorded it: the entry named
// "Quimbel(R) Kova" under HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall, read in the
// registry views that the component reads (it runs in kova's process): a 64-bit kova reads the
// 64-bit view and then the 32-bit view, a 32-bit kova its own.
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
