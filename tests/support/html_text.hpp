// Looking at rendered pages in tests: whitespace between elements is free,
// so structure is compared on the squashed page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// Drops line breaks and indentation next to tags (blank runs that hold a
// line break); blanks inside text, and single blanks beside a tag, stay.
inline std::string squash(std::string_view html) {
    auto blank = [](char c) { return c == ' ' || c == '\n'; };
    std::string out;
    out.reserve(html.size());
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

namespace detail {
// Where the first `open` starts and where the next `close` after it starts;
// `missing` names what was not found.
struct Span {
    std::size_t open = 0, close = 0;
    std::string missing;
};
inline Span find_span(std::string_view text, std::string_view open, std::string_view close) {
    const auto a = text.find(open);
    if (a == std::string_view::npos) return {0, 0, "<missing " + std::string(open) + ">"};
    const auto b = text.find(close, a + open.size());
    if (b == std::string_view::npos) return {0, 0, "<missing " + std::string(close) + ">"};
    return {a, b, {}};
}
}  // namespace detail

// From the first `open` up to and including the next `close`.
inline std::string slice(std::string_view text, std::string_view open, std::string_view close) {
    const auto s = detail::find_span(text, open, close);
    if (!s.missing.empty()) return s.missing;
    return std::string(text.substr(s.open, s.close + close.size() - s.open));
}

// The text between the first `open` and the next `close` after it.
inline std::string between(std::string_view text, std::string_view open, std::string_view close) {
    const auto s = detail::find_span(text, open, close);
    if (!s.missing.empty()) return s.missing;
    return std::string(text.substr(s.open + open.size(), s.close - s.open - open.size()));
}

}  // namespace tarnwick::testing
