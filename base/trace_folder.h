// The component's own folder for its trace log: "Quimbel\KovaExtensions\Logs" in the user's
// local application data (FOLDERID_LocalAppData, as the shell knows it, not as the environment
// says).
#pragma once

#include <string>

// Empty when the known folder cannot be had.
std::wstring TraceLogFolder();

// Makes `folder` and the folders above it that are missing; true when it exists afterwards.
bool MakeTraceLogFolder(const std::wstring& folder);
