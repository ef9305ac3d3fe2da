// Conversions between the component's UTF-16 texts and the UTF-8 of JSON and of the command line.
#pragma once

#include <string>

std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);
// "0x80049004"
std::string HexCode(long code);
