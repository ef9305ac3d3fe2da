// A code as kova prints it.
#pragma once

#include <string>

// "0x80049004"
std::string HexCode(long code);
