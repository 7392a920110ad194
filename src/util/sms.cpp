#include "util/sms.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "util/text.hpp"

namespace tarnwick::util {

namespace {

// The characters of the GSM 03.38 default alphabet outside ASCII, in code
// point order.
constexpr char32_t kGsmBasicBeyondAscii[] = {
    0x00A1, 0x00A3, 0x00A4, 0x00A5, 0x00A7, 0x00BF, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C9, 0x00D1, 0x00D6, 0x00D8, 0x00DC, 0x00DF, 0x00E0, 0x00E4, 0x00E5, 0x00E6,
    0x00E8, 0x00E9, 0x00EC, 0x00F1, 0x00F2, 0x00F6, 0x00F8, 0x00F9, 0x00FC, 0x0393,
    0x0394, 0x0398, 0x039B, 0x039E, 0x03A0, 0x03A3, 0x03A6, 0x03A8, 0x03A9,
};
static_assert(std::is_sorted(std::begin(kGsmBasicBeyondAscii), std::end(kGsmBasicBeyondAscii)));

constexpr char32_t kEuroSign = 0x20AC;

// Septets the character takes in GSM-7: 1 in the basic alphabet, 2 in the
// extension table (an escape and the character), 0 when it has no place.
unsigned gsm7_septets(char32_t cp) {
    if (cp < 0x80) {
        switch (cp) {
            case '\n':
            case '\r': return 1;
            case '\f':
            case '^':
            case '{':
            case '}':
            case '\\':
            case '[':
            case ']':
            case '~':
            case '|': return 2;
            case '`': return 0;
            default: return cp >= 0x20 && cp < 0x7F ? 1 : 0;
        }
    }
    if (cp == kEuroSign) return 2;
    return std::binary_search(std::begin(kGsmBasicBeyondAscii), std::end(kGsmBasicBeyondAscii), cp) ? 1 : 0;
}

unsigned utf16_units(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

// Calls `f` with each character of well-formed UTF-8, a line break once
// however it is written.
template <class F>
void for_each_character(std::string_view utf8, F&& f) {
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(utf8[i + k]); };
        char32_t cp;
        std::size_t n;
        if (b(0) < 0x80) {
            cp = b(0), n = 1;
        } else if (b(0) < 0xE0) {
            cp = ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu), n = 2;
        } else if (b(0) < 0xF0) {
            cp = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu), n = 3;
        } else {
            cp = ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu), n = 4;
        }
        if (cp == '\r') {
            cp = '\n';
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') n = 2;
        }
        f(cp);
        i += n;
    }
}

}  // namespace

SmsParts sms_parts(std::string_view text) {
    const std::string utf8 = utf8_lossy(text);
    SmsParts result;
    bool gsm7 = true;
    for_each_character(utf8, [&](char32_t cp) {
        ++result.characters;
        if (gsm7_septets(cp) == 0) gsm7 = false;
    });
    result.encoding = gsm7 ? SmsEncoding::gsm7 : SmsEncoding::ucs2;
    const std::size_t single = gsm7 ? 160 : 70;
    const std::size_t per_part = gsm7 ? 153 : 67;

    std::size_t parts = 0, filled = per_part;  // as if a full part came before the first
    for_each_character(utf8, [&](char32_t cp) {
        const unsigned units = gsm7 ? gsm7_septets(cp) : utf16_units(cp);
        result.units += units;
        if (filled + units > per_part) {
            ++parts;
            filled = 0;
        }
        filled += units;
    });
    result.parts = result.units == 0 ? 0 : result.units <= single ? 1 : parts;
    return result;
}

}  // namespace tarnwick::util
