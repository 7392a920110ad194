// Base64 in the standard ("+/") and URL-safe ("-_") alphabets, with a strict
// decoder that accepts only the canonical form of some byte string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::util {

enum class Alphabet {
    standard,  // A-Z a-z 0-9 + /
    url_safe,  // A-Z a-z 0-9 - _
};

// Encodes `bytes`; with `pad` the output is filled up to a multiple of four
// characters with "=".
std::string base64_encode(std::span<const std::uint8_t> bytes, Alphabet alphabet, bool pad);

// Decodes canonical base64 only. With `padded`, the length must be a multiple
// of four and a partial last group must end in exactly the right number of
// "="; without it, no "=" may appear and the length must not leave a single
// character over (length % 4 == 1). Characters outside the alphabet, and
// non-zero bits in the last character that do not belong to any byte, make
// the whole input invalid (nullopt).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, Alphabet alphabet,
                                                       bool padded);

}  // namespace tarnwick::util
