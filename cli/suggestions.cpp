#include "cli/suggestions.h"

#include <algorithm>
#include <cctype>

namespace {

char Folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

size_t EditDistance(const std::string& a, const std::string& b) {
    // The optimal string alignment distance, over three rows of the usual table.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = Folded(a[i - 1]) == Folded(b[j - 1]) ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && Folded(a[i - 1]) == Folded(b[j - 2]) && Folded(a[i - 2]) == Folded(b[j - 1])) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

std::vector<std::string> NearestNames(const std::string& word, const std::vector<std::string>& names) {
    const size_t limit = word.size() <= 4 ? 1 : 2;
    size_t best = limit;
    std::vector<std::string> nearest;
    for (const std::string& name : names) {
        const size_t distance = EditDistance(word, name);
        if (distance > best || std::find(nearest.begin(), nearest.end(), name) != nearest.end()) continue;
        if (distance < best) nearest.clear();
        best = distance;
        nearest.push_back(name);
    }
    if (!nearest.empty() || word.size() < 2) return nearest;
    // A beginning of a name ("conn") is near it too.
    for (const std::string& name : names) {
        if (name.size() > word.size() && EditDistance(word, name.substr(0, word.size())) == 0 &&
            std::find(nearest.begin(), nearest.end(), name) == nearest.end()) {
            nearest.push_back(name);
        }
    }
    return nearest;
}
