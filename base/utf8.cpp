#include "base/utf8.h"

#include <windows.h>

namespace {

std::optional<std::wstring> Decode(std::string_view text, DWORD flags) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring result(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, &result[0], length);
    return result;
}

}  // namespace

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string result(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &result[0], bytes, nullptr, nullptr);
    return result;
}

std::wstring WideFromUtf8(std::string_view text) { return Decode(text, 0).value_or(std::wstring()); }

std::optional<std::wstring> WideFromStrictUtf8(std::string_view text) { return Decode(text, MB_ERR_INVALID_CHARS); }
