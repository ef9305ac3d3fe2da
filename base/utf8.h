// Conversions between the UTF-16 of Windows and UTF-8 (files, JSON, consoles that are redirected).
// Unpaired surrogates and bytes that are not UTF-8 become U+FFFD, except in the strict form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);
// Nothing when `text` is not well-formed UTF-8.
std::optional<std::wstring> WideFromStrictUtf8(std::string_view text);
