// The processor a Windows program or DLL is built for, read from the file's own headers, so that
// a DLL of the other bitness is named as such instead of by a bare load error.
#pragma once

#include <windows.h>

#include <string>

// IMAGE_FILE_MACHINE_I386, _AMD64, ...; 0 when the file cannot be read or is no PE file.
WORD PeMachineOf(const std::wstring& path);
// The machine this program runs as.
WORD OwnMachine();
// "32-bit (x86)", "64-bit (x64)", "ARM64", or the number.
std::wstring MachineName(WORD machine);
// The folder of the SDK's builds for a machine: "x86", "x64"; empty for others.
std::wstring ArchFolder(WORD machine);
