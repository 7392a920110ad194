#include "util/phone.hpp"

#include <cstddef>

namespace tarnwick::util {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '-' || c == '.' || c == '/' || c == '(' || c == ')';
}

// The length of the "(0)" (blanks inside allowed) that `text` starts with,
// or 0.
std::size_t trunk_in_brackets(std::string_view text) {
    if (!text.starts_with('(')) return 0;
    std::size_t i = 1, zeros = 0;
    for (; i < text.size() && text[i] != ')'; ++i) {
        if (text[i] == '0') {
            ++zeros;
        } else if (text[i] != ' ') {
            return 0;
        }
    }
    return i < text.size() && zeros == 1 ? i + 1 : 0;
}

// E.164 allows 15 digits; fewer than 8 is a short code or a number cut off.
constexpr std::size_t kMinDigits = 8;
constexpr std::size_t kMaxDigits = 15;

}  // namespace

bool is_country_code(std::string_view code) {
    if (code.empty() || code.size() > 3 || code.front() == '0') return false;
    for (const char c : code) {
        if (!is_digit(c)) return false;
    }
    return true;
}

std::optional<std::string> international_digits(std::string_view text, std::string_view default_country_code) {
    static constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
    bool plus = false;
    // Two readings of the same digits: `all` keeps the 0 of a "(0)",
    // `international` drops it. Which one counts is known only once the
    // prefix is.
    std::string all, international;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            all += c;
            international += c;
        } else if (c == '+' && all.empty() && !plus) {
            plus = true;
        } else if (const std::size_t length = trunk_in_brackets(text.substr(i)); length != 0) {
            all += '0';
            i += length - 1;
        } else if (text.substr(i, kNoBreakSpace.size()) == kNoBreakSpace) {
            i += kNoBreakSpace.size() - 1;
        } else if (!is_separator(c)) {
            return std::nullopt;
        }
        if (all.size() > kMaxDigits + 2) return std::nullopt;  // "00" and a "(0)" at most add two
    }

    std::string digits;
    if (plus) {
        digits = std::move(international);
    } else if (all.starts_with("00")) {
        // The "00" must be the prefix itself, not a "(0)" that ran into it.
        if (!international.starts_with("00")) return std::nullopt;
        digits = international.substr(2);
    } else if (all.starts_with('0')) {
        if (!is_country_code(default_country_code)) return std::nullopt;
        digits = std::string(default_country_code) + all.substr(1);
    } else {
        return std::nullopt;
    }
    if (digits.empty() || digits.front() == '0') return std::nullopt;
    if (digits.size() < kMinDigits || digits.size() > kMaxDigits) return std::nullopt;
    return digits;
}

std::string phone_digits(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (is_digit(c)) digits += c;
    }
    return digits;
}

}  // namespace tarnwick::util
