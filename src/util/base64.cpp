#include "util/base64.hpp"

#include <array>

namespace tarnwick::util {
namespace {

constexpr std::string_view standard_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_safe_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> reverse_table(std::string_view chars) {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        table[static_cast<unsigned char>(chars[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto standard_values = reverse_table(standard_chars);
constexpr auto url_safe_values = reverse_table(url_safe_chars);

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Alphabet alphabet, bool pad) {
    const std::string_view chars = alphabet == Alphabet::standard ? standard_chars : url_safe_chars;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                    (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += chars[(group >> 18) & 0x3F];
        out += chars[(group >> 12) & 0x3F];
        out += chars[(group >> 6) & 0x3F];
        out += chars[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out += chars[(group >> 18) & 0x3F];
        out += chars[(group >> 12) & 0x3F];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += chars[(group >> 18) & 0x3F];
        out += chars[(group >> 12) & 0x3F];
        out += chars[(group >> 6) & 0x3F];
        if (pad) out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, Alphabet alphabet,
                                                       bool padded) {
    if (padded) {
        if (text.size() % 4 != 0) return std::nullopt;
        // Strip at most two "=" from the end; any other "=" is refused below
        // as a character outside the alphabet.
        std::size_t padding = 0;
        while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
            ++padding;
        }
        text.remove_suffix(padding);
        // The remaining length must be exactly what the padding promised.
        if (padding != 0 && text.size() % 4 != 4 - padding) return std::nullopt;
    }
    if (text.size() % 4 == 1) return std::nullopt;

    const auto& values = alphabet == Alphabet::standard ? standard_values : url_safe_values;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    unsigned bits = 0;
    for (const char c : text) {
        const std::uint8_t v = values[static_cast<unsigned char>(c)];
        if (v == invalid) return std::nullopt;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Left-over bits (2 or 4) belong to no byte; the canonical form has them zero.
    if (acc != 0) return std::nullopt;
    return out;
}

}  // namespace tarnwick::util
