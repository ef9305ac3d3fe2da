// The names nearest to a mistyped one ("scna" gives "scan"), for the one line that a mistyped
// command or step gets instead of the help.
#pragma once

#include <string>
#include <vector>

// The edit distance of two words, counting a swap of two neighbouring letters as one edit
// ("scna" and "scan" are 1 apart); letters compare ignoring case.
size_t EditDistance(const std::string& a, const std::string& b);

// The names nearest to `word`, in their given order: those at the least distance, when that
// distance is small for the word's length (1 for up to four letters, else 2); failing those,
// the names that begin with the word. Each name once; empty when no name is near.
std::vector<std::string> NearestNames(const std::string& word, const std::vector<std::string>& names);
