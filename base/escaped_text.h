// Texts that came from outside (the application, the registry, a client) written where a
// terminal or a shell may read them: every character that would act instead of show becomes a
// visible escape. Free of Windows headers.
#pragma once

#include <string>

// Whether a terminal would act on `ch` rather than show it: the C0 controls, DEL and the C1
// controls, and the Unicode characters that break lines or reorder the text around them
// (U+2028, U+2029, the bidirectional marks, embeddings, overrides and isolates).
bool IsTerminalControl(wchar_t ch);

// `text` with each such character as a visible escape: "\r", "\n", "\t", "\x1b" for the
// others below U+0100, "\u202e" above. With `keepLineBreaks` a "\n" stays a line break.
std::wstring EscapedControls(const std::wstring& text, bool keepLineBreaks = false);

// For a line of the trace log: the controls escaped as above, a backslash as "\\", a double
// quote as "\"", and the characters that a command shell acts on (% ! & | < > ^ ` $) as "\x25"
// and so on, so that no line can end a quoted text or carry a command, whatever reads it.
std::wstring EscapedForLog(const std::wstring& text);
// The same in double quotes.
std::wstring QuotedForLog(const std::wstring& text);
