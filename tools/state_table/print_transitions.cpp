// Prints the object's table of transitions as docs/reference.md shows it (see
// tools/update-transition-table.sh), in UTF-8 on standard output.
#include <cstdio>
#include <string>

#include "extensions/state_table.h"

int main() {
    const std::string table = PrintTransitionTable();
    std::fwrite(table.data(), 1, table.size(), stdout);
    return 0;
}
