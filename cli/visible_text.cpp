#include "cli/visible_text.h"

#include <cwchar>

#include "base/escaped_text.h"

std::wstring VisibleText(const std::wstring& text) { return EscapedControls(text); }

std::wstring VisibleLines(const std::wstring& text) { return EscapedControls(text, true); }

std::wstring JsonWithEscapedControls(const std::wstring& json) {
    std::wstring out;
    out.reserve(json.size());
    for (wchar_t ch : json) {
        if (IsTerminalControl(ch) && ch >= 0x20) {
            wchar_t escape[8];
            std::swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(ch));
            out += escape;
        } else {
            out += ch;
        }
    }
    return out;
}
