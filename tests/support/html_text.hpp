// Looking at rendered pages in tests: whitespace between elements is free,
// so structure is compared on the squashed page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// Drops line breaks and indentation next to tags (blank runs that hold a
// line break); blanks inside text stay.
inline std::string squash(std::string_view html) {
    auto blank = [](char c) { return c == ' ' || c == '\n'; };
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        if (!blank(html[i])) {
            out += html[i++];
            continue;
        }
        std::size_t j = i;
        while (j < html.size() && blank(html[j])) ++j;
        const bool after_tag = i > 0 && html[i - 1] == '>';
        const bool before_tag = j < html.size() && html[j] == '<';
        const bool line_break = html.substr(i, j - i).find('\n') != std::string_view::npos;
        if (!line_break || (!after_tag && !before_tag)) out.append(html.substr(i, j - i));
        i = j;
    }
    return out;
}

inline bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

inline std::size_t count(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace tarnwick::testing
