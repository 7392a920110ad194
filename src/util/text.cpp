#include "util/text.hpp"

#include <cstdint>
#include <iterator>

namespace tarnwick::util {

namespace {

// The UTF-8 sequence at s[i]: its length when it is valid, otherwise 0 and,
// in `bad`, the length of the ill-formed piece to replace by one U+FFFD (the
// lead byte and the continuation bytes that could still belong to it).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad = nullptr) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        if (bad) *bad = 1;  // continuation byte, C0/C1 overlong lead, or F5..FF
        return 0;
    }
    std::size_t k = 1;
    for (; k < n && i + k < s.size(); ++k) {
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b(i + k) < min || b(i + k) > max) break;
    }
    if (k == n) return n;
    if (bad) *bad = k;
    return 0;
}

// The byte of a valid "%XX" at text[i], or -1.
int escaped_byte(std::string_view text, std::size_t i) {
    if (text[i] != '%' || i + 2 >= text.size()) return -1;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (int byte = escaped_byte(text, i); byte >= 0) {
            out.push_back(static_cast<char>(byte));
            i += 2;
        } else {
            out.push_back(plus_as_space && text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        int byte = escaped_byte(text, i);
        if (byte < 0) return std::nullopt;
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    return out;
}

std::string percent_encode(std::string_view bytes, std::string_view also_keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto unreserved = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_' || c == '~';
    };
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char c : bytes) {
        if (unreserved(c) || also_keep.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence(bytes, i, &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

namespace {

// Whether the valid sequence `seq` is a character that some reader of a log
// takes as a control or a line break: U+0080..U+009F, U+2028, U+2029.
bool is_unicode_break(std::string_view seq) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(seq[k]); };
    if (seq.size() == 2) return b(0) == 0xC2 && b(1) <= 0x9F;
    return seq.size() == 3 && b(0) == 0xE2 && b(1) == 0x80 && (b(2) == 0xA8 || b(2) == 0xA9);
}

}  // namespace

std::string quote_for_log(std::string_view text, std::size_t max_bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = utf8_sequence(text, i);
        if (i + (n == 0 ? 1 : n) > max_bytes) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            i += 1;
            continue;
        }
        std::string_view seq = text.substr(i, n);
        if (seq == "\"" || seq == "\\") {
            out += '\\';
            out += seq;
        } else if (is_unicode_break(seq)) {
            unsigned code = n == 2 ? ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(seq[1]) & 0x3Fu)
                                   : 0x2000u | (static_cast<unsigned char>(seq[2]) & 0x3Fu);
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 15];
        } else {
            out += seq;
        }
        i += n;
    }
    out += '"';
    if (i < text.size()) out += " (cut, " + std::to_string(text.size()) + " bytes)";
    return out;
}

namespace {

// The lower-case form of a letter of U+0100..U+017F; the code point itself
// when it has none. Pairs are mostly even/odd, with three runs the other
// way round and a few letters that stand alone.
unsigned fold_latin_extended_a(unsigned cp) {
    if (cp == 0x130) return 'i';    // capital I with dot above
    if (cp == 0x178) return 0xFF;   // capital Y with diaeresis: its small form is in Latin-1
    if (cp == 0x17F) return 's';    // long s
    if (cp == 0x131 || cp == 0x138 || cp == 0x149) return cp;  // no capital pair
    const bool odd_capitals = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    const bool is_capital = odd_capitals ? (cp % 2 == 1) : (cp % 2 == 0);
    return is_capital ? cp + 1 : cp;
}

void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string fold_case(std::string_view text) {
    std::string out;
    fold_case_into(out, text);
    return out;
}

void fold_case_into(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += ascii_lower(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence(text, i);
        if (n == 0) {  // ill-formed: the byte as it is
            out += text[i];
            ++i;
            continue;
        }
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        if (n == 2 && c == 0xC3 && c1 <= 0x9E && c1 != 0x97) {
            // U+00C0..U+00DE except the multiplication sign: the small letter is 0x20 above.
            out += static_cast<char>(c);
            out += static_cast<char>(c1 + 0x20);
        } else if (n == 2 && (c == 0xC4 || c == 0xC5)) {
            put_utf8(out, fold_latin_extended_a(((c & 0x1Fu) << 6) | (c1 & 0x3Fu)));
        } else if (n == 3 && text.substr(i, 3) == "\xE1\xBA\x9E") {
            out += "\xC3\x9F";  // capital sharp s
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
}

std::optional<std::uint64_t> parse_digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> parse_byte_size(std::string_view text) {
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (ascii_lower(text.back())) {
            case 'k': unit = 1ull << 10; break;
            case 'm': unit = 1ull << 20; break;
            case 'g': unit = 1ull << 30; break;
            default: break;
        }
        if (unit != 1) text.remove_suffix(1);
    }
    auto value = parse_digits(text);
    if (!value || *value > UINT64_MAX / unit) return std::nullopt;
    return *value * unit;
}

std::string format_byte_size(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    std::size_t u = 0;
    std::uint64_t unit = 1024;
    while (u + 1 < std::size(kUnits) && bytes / unit >= 1024) {
        unit <<= 10;
        ++u;
    }
    const std::uint64_t whole = bytes / unit;
    // The remainder is below `unit` (at most 2^60), so ten times it still fits.
    const std::uint64_t tenth = (bytes % unit) * 10 / unit;
    std::string out = std::to_string(whole);
    if (tenth != 0) {
        out += '.';
        out += static_cast<char>('0' + tenth);
    }
    out += ' ';
    out += kUnits[u];
    return out;
}

}  // namespace tarnwick::util
