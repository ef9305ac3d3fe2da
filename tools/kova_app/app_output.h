// What the application itself prints: one line at a time, UTF-8, each marked as its own.
#pragma once

#include <cstdio>
#include <string>

// "KovaApp: <text>" and a line end on `stream`, flushed at once.
void PrintAppLine(FILE* stream, const std::wstring& text);
