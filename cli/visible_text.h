// What kova prints of a text that came from outside (the application's values and adapter ids,
// the component's error descriptions): a control character that a terminal would act on (an
// escape sequence that retitles the window, clears the screen or plants a link) shows as an
// escape instead, "\x1b"; in JSON output as JSON writes it, "\u001b".
#pragma once

#include <string>

// A value: every control as an escape, line breaks too.
std::wstring VisibleText(const std::wstring& text);
// Lines of words: every control as an escape except the line breaks between them.
std::wstring VisibleLines(const std::wstring& text);
// A JSON text: the controls that the JSON writer leaves as they are (DEL, the C1 controls, the
// bidirectional marks) as \u escapes. They occur only inside strings, where the escape means
// the same character.
std::wstring JsonWithEscapedControls(const std::wstring& json);
