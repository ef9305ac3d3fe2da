#include "cli/text.h"

#include <cstdio>

std::string HexCode(long code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(code));
    return buffer;
}
