// Which process serves a named pipe: lets the client refuse a pipe that any process but the
// application it started serves under the application's name.
#pragma once

#include <windows.h>

#include <string>

// The process that must serve the pipe: the one that the client started.
struct ExpectedServer {
    std::wstring executablePath;  // its executable, a full path
    DWORD processId = 0;
    // The started process, watched while its pipe is waited for; not owned (whoever keeps it
    // makes a duplicate).
    HANDLE process = nullptr;
};

// True when the process at the server end of `pipe` is the expected one: its id is the
// expected process's, it runs in the client's own session, and its executable is the expected
// file (paths compared as the file system does: made full, then ordinally ignoring case).
// Otherwise `refusal` says what serves the pipe ("served by process 812 (\"C:\...\") ...").
bool CheckPipeServer(HANDLE pipe, const ExpectedServer& expected, std::wstring* refusal);
