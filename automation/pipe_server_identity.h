// Which program serves a named pipe: lets the client refuse a pipe that another program has
// created under the application's name.
#pragma once

#include <windows.h>

#include <string>

// True when the process at the server end of `pipe` runs the executable `expectedPath`. Paths
// are compared as the file system does: made full, then compared ordinally ignoring case.
// `served`, when given, receives the server's executable path as found (empty when unknown).
bool IsPipeServedBy(HANDLE pipe, const std::wstring& expectedPath, std::wstring* served = nullptr);
