// What the application itself says. It is a desktop program, as the Kova application is, and has
// no console of its own. Each line, marked "KovaApp: ", goes to the debugger output and to the
// request log (held until the log is open). The commands that a person types (/Install,
// /Uninstall, /? and a usage error) also tell their caller: the standard output or error that
// the parent handed over, else the parent's console; the usage, when there is neither, is shown
// in a message box. Served for the component, the application never attaches to a console: a
// client's console and its Ctrl+C stay the client's.
#pragma once

#include <string>

class RequestLog;

enum class AppStream { kOutput, kError };

// One line for the debugger output and the request log.
void SayAppLine(const std::wstring& text);

// SayAppLine, and the same line on the caller's `stream` when there is a caller to tell.
void TellCaller(AppStream stream, const std::wstring& text);

// The usage text, after `problem` when there is one: on the caller's standard error (a problem)
// or output (asked for with /?), else in a message box.
void ShowUsage(const std::wstring& problem, const std::wstring& usage);

// From now on each line goes to `log` too; the lines said before go there first. `log` stays
// valid until the program ends.
void SendAppLinesTo(RequestLog* log);
