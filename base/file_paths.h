// Full paths of files: a path as the file system resolves it, and the file a module was loaded
// from. Both take paths of any length and answer empty when the path cannot be had; the
// thread's last error then says why.
#pragma once

#include <windows.h>

#include <string>

// `path` made absolute against the current directory (GetFullPathNameW).
std::wstring FullPathOf(const std::wstring& path);
// `folder` and `name` with one backslash between them: inserted unless the folder ends with a
// separator already ("C:\Kova" and "C:\Kova\" both give "C:\Kova\KovaApp.exe").
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// The folder that holds `path`: the text before its last separator, with the separator kept
// only for a drive's root ("C:\Kova\KovaApp.exe" gives "C:\Kova", "C:\KovaApp.exe" gives
// "C:\"); empty when the path has no separator.
std::wstring ParentFolderOf(const std::wstring& path);
// A folder's text without its final separators, except a drive's root ("C:\").
std::wstring WithoutFinalSeparator(const std::wstring& folder);
// Whether two full paths name the same file as the file system compares names: ordinally,
// ignoring case.
bool SamePath(const std::wstring& a, const std::wstring& b);
// The module's file (GetModuleFileNameW); null for the process's own program.
std::wstring ModuleFilePath(HMODULE module);
