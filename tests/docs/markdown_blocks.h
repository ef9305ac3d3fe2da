// The fenced code blocks of a Markdown page, with the words of their info string: the docs'
// tests find their examples by the block's language and its marks (```console app=none,
// ```cpp fragment, ```text file=steps.txt).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct FencedBlock {
    std::string page;                          // the page's file name
    size_t line = 0;                           // of the opening fence, from 1
    std::string language;                      // the info string's first word
    std::map<std::string, std::string> marks;  // its other words: "name=value", or "name" with ""
    std::vector<std::string> lines;            // the block's text, without line ends

    bool Marked(const std::string& name) const { return marks.count(name) != 0; }
    std::string Mark(const std::string& name) const {
        auto found = marks.find(name);
        return found == marks.end() ? std::string() : found->second;
    }
    // "cli.md:123", for messages.
    std::string Where() const { return page + ":" + std::to_string(line); }
};

// Every block of a page that opens with ``` at the start of a line; an unclosed block runs to the
// page's end.
std::vector<FencedBlock> FencedBlocks(const std::string& page, const std::string& text);
