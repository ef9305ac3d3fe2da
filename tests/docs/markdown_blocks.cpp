/*
 * Splits a page in one pass over its lines: between blocks it looks for an opening fence, and
 * inside one it keeps lines until the closing fence.
 */
#include "tests/docs/markdown_blocks.h"

#include <sstream>

std::vector<FencedBlock> FencedBlocks(const std::string& page, const std::string& text) {
    std::vector<FencedBlock> blocks;
    std::istringstream in(text);
    FencedBlock* open = nullptr;
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool fence = line.compare(0, 3, "```") == 0;
        if (open) {
            // Only a line of backticks alone closes, so a fence followed by a word stays part of
            // the open block's text.
            if (fence && line.find_first_not_of('`') == std::string::npos) {
                open = nullptr;
            } else {
                open->lines.push_back(line);
            }
            continue;
        }
        if (!fence) continue;
        FencedBlock block;
        block.page = page;
        block.line = number;
        std::istringstream info(line.substr(3));
        info >> block.language;
        for (std::string word; info >> word;) {
            const size_t equals = word.find('=');
            block.marks[word.substr(0, equals)] = equals == std::string::npos ? std::string() : word.substr(equals + 1);
        }
        blocks.push_back(std::move(block));
        // The pointer into the vector stays valid because nothing more is pushed until a closing
        // fence has reset it.
        open = &blocks.back();
    }
    return blocks;
}
