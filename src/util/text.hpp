// Small text primitives shared by every parser of outside input: ASCII case,
// blanks, hex digits, percent-encoding and -decoding, UTF-8 checks. One copy of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::util {

// ASCII letter case, for the protocol words that compare case-insensitively
// (header and parameter names, media types, URL schemes, log levels).
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Without the leading and trailing characters of `set`; by default blanks
// and tabs (HTTP's optional white space).
constexpr std::string_view trim(std::string_view s, std::string_view set = " \t") {
    const auto first = s.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(set) + 1 - first);
}

// The value of a hexadecimal digit in either case, or -1.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences decoded; a "%" not followed by two hex digits stays as it is
// (so "50%.db" needs no escaping). With plus_as_space, "+" becomes a blank
// (form encoding).
std::string percent_decode(std::string_view text, bool plus_as_space = false);
// Every "%" must start a valid %XX escape; nullopt otherwise.
std::optional<std::string> percent_decode_strict(std::string_view text);
// Each byte as %XX (upper-case hex) except the unreserved characters of a
// URI (ASCII letters, digits, "-", ".", "_", "~") and those in `also_keep`:
// a blank is %20, never "+", so the result reads the same in a path, a
// query and any scheme. Bytes, not characters: UTF-8 becomes one %XX each.
std::string percent_encode(std::string_view bytes, std::string_view also_keep = {});

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes);
// Each maximal ill-formed piece replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Letter case folded for searching: ASCII letters and the accented letters
// of Latin-1 and Latin Extended-A (U+00C0..U+017F, and U+1E9E) become their
// lower-case forms; everything else, ill-formed bytes included, is copied
// unchanged. Accents stay: "\xC3\x89" folds to "\xC3\xA9", not to "e".
std::string fold_case(std::string_view text);
// The same, appended to `out` (whose buffer a hot caller can reuse).
void fold_case_into(std::string& out, std::string_view text);

// Outside input for a log line, in double quotes, that can neither break the
// line nor end the quotes early: '"' and '\\' get a backslash; control
// characters (C0, DEL), bytes that are not UTF-8 and the C1 controls and line
// separators of Unicode are written as \xNN or \uNNNN. Input beyond
// `max_bytes` (cut at a character) is left out and its full size follows
// the quotes: "abc" (cut, 3000 bytes).
std::string quote_for_log(std::string_view text, std::size_t max_bytes = 256);

// A decimal number of ASCII digits only (no sign, no blanks, at least one
// digit); nullopt for anything else and for a value that does not fit in
// 64 bits. Every decimal number read from outside goes through it.
std::optional<std::uint64_t> parse_digits(std::string_view text);

// A size setting: decimal digits, optionally followed by K, M or G (either
// case; powers of 1024). nullopt for anything else (blanks, signs, other
// suffixes, empty) and for a value that does not fit in 64 bits.
std::optional<std::uint64_t> parse_byte_size(std::string_view text);

// A size for people: "512 bytes", "2 MB", "1.5 GB" (units of 1024, one
// decimal at most, rounded down so the figure never promises more).
std::string format_byte_size(std::uint64_t bytes);

}  // namespace tarnwick::util
