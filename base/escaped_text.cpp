#include "base/escaped_text.h"

#include <cwchar>

namespace {

bool IsShellSpecial(wchar_t ch) {
    switch (ch) {
    case L'%': case L'!': case L'&': case L'|': case L'<': case L'>': case L'^': case L'`': case L'$':
        return true;
    default:
        return false;
    }
}

void AppendEscape(std::wstring& out, wchar_t ch) {
    switch (ch) {
    case L'\r': out += L"\\r"; return;
    case L'\n': out += L"\\n"; return;
    case L'\t': out += L"\\t"; return;
    default: break;
    }
    wchar_t escape[8];
    if (ch < 0x100) {
        std::swprintf(escape, 8, L"\\x%02x", static_cast<unsigned>(ch));
    } else {
        std::swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(ch));
    }
    out += escape;
}

}  // namespace

bool IsTerminalControl(wchar_t ch) {
    if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return true;
    return ch == 0x061C || ch == 0x200E || ch == 0x200F || ch == 0x2028 || ch == 0x2029 ||
           (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069);
}

std::wstring EscapedControls(const std::wstring& text, bool keepLineBreaks) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t ch : text) {
        if (IsTerminalControl(ch) && !(keepLineBreaks && ch == L'\n')) {
            AppendEscape(out, ch);
        } else {
            out += ch;
        }
    }
    return out;
}

std::wstring EscapedForLog(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + 8);
    for (wchar_t ch : text) {
        if (ch == L'\\' || ch == L'"') {
            out += L'\\';
            out += ch;
        } else if (IsTerminalControl(ch) || IsShellSpecial(ch)) {
            AppendEscape(out, ch);
        } else {
            out += ch;
        }
    }
    return out;
}

std::wstring QuotedForLog(const std::wstring& text) { return L"\"" + EscapedForLog(text) + L"\""; }
