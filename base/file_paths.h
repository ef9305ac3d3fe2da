// Full paths of files: a path as the file system resolves it, and the file a module was loaded
// from. Both take paths of any length and answer empty when the path cannot be had; the
// thread's last error then says why.
#pragma once

#include <windows.h>

#include <string>

// `path` made absolute against the current directory (GetFullPathNameW).
std::wstring FullPathOf(const std::wstring& path);
// The module's file (GetModuleFileNameW); null for the process's own program.
std::wstring ModuleFilePath(HMODULE module);
