// How many messages a text costs, as a phone counts them.
#include "util/sms.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::util {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

const std::string kEuro = "\xE2\x82\xAC";
const std::string kCyrillicYa = "\xD0\xAF";
const std::string kGrinningFace = "\xF0\x9F\x98\x80";  // beyond U+FFFF: two UTF-16 units

TEST(SmsParts, Table) {
    constexpr auto gsm = SmsEncoding::gsm7;
    constexpr auto ucs = SmsEncoding::ucs2;
    struct Case {
        std::string name, text;
        std::size_t characters, units, parts;
        SmsEncoding encoding;
    };
    const Case cases[] = {
        {"empty", "", 0, 0, 0, gsm},
        {"one character", "a", 1, 1, 1, gsm},
        {"160 fit one message", repeat("a", 160), 160, 160, 1, gsm},
        {"161 take two", repeat("a", 161), 161, 161, 2, gsm},
        {"two full parts", repeat("a", 306), 306, 306, 2, gsm},
        {"and one more", repeat("a", 307), 307, 307, 3, gsm},
        {"the extension table takes two septets", "{[~]}|^\\" + kEuro + "\f", 10, 20, 1, gsm},
        {"80 euro signs fill one message", repeat(kEuro, 80), 80, 160, 1, gsm},
        {"81 do not", repeat(kEuro, 81), 81, 162, 2, gsm},
        // 306 septets would be two full parts, but the euro sign cannot start
        // in the last septet of the first part, so it moves to the second.
        {"an escape pair is not split", repeat("a", 152) + kEuro + repeat("a", 152), 305, 306, 3, gsm},
        {"the rest of the alphabet", "@\xC2\xA3$\xC2\xA5\xC3\xA8\xC3\xA9\xC3\xB9\xC3\xAC\xC3\xB2\xC3\x87\xC3\x98\xC3\xB8"
                                     "\xC3\x85\xC3\xA5\xCE\x94_\xCE\xA6\xCE\x93\xCE\x9B\xCE\xA9\xCE\xA0\xCE\xA8\xCE\xA3"
                                     "\xCE\x98\xCE\x9E\xC3\x86\xC3\xA6\xC3\x9F\xC3\x89\xC2\xA4\xC2\xA1\xC3\x84\xC3\x96"
                                     "\xC3\x91\xC3\x9C\xC2\xA7\xC2\xBF\xC3\xA4\xC3\xB6\xC3\xB1\xC3\xBC\xC3\xA0",
         42, 42, 1, gsm},
        {"CRLF is one line break, as the link sends it", "Hi\r\nBye\nx\ry", 10, 10, 1, gsm},
        {"a lower-case c with cedilla is not in the alphabet", "gar\xC3\xA7on", 6, 6, 1, ucs},
        {"nor is the backtick", "`", 1, 1, 1, ucs},
        {"nor a tab", "a\tb", 3, 3, 1, ucs},
        {"nor curly quotes", "\xE2\x80\x9Cok\xE2\x80\x9D", 4, 4, 1, ucs},
        {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 6, 6, 1, ucs},
        {"CJK", "\xE4\xBD\xA0\xE5\xA5\xBD", 2, 2, 1, ucs},
        {"Arabic", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", 5, 5, 1, ucs},
        {"70 fit one message", repeat(kCyrillicYa, 70), 70, 70, 1, ucs},
        {"71 take two", repeat(kCyrillicYa, 71), 71, 71, 2, ucs},
        {"one emoji makes it all UCS-2", repeat("a", 69) + kGrinningFace, 70, 71, 2, ucs},
        {"35 emoji are 70 units", repeat(kGrinningFace, 35), 35, 70, 1, ucs},
        {"a surrogate pair is not split", repeat(kCyrillicYa, 66) + kGrinningFace + repeat(kCyrillicYa, 66), 133, 134, 3,
         ucs},
        {"an extension character in UCS-2 is one unit", kEuro + kCyrillicYa, 2, 2, 1, ucs},
        {"bytes that are not UTF-8", "ok\xFF", 3, 3, 1, ucs},
    };
    for (const auto& c : cases) {
        const SmsParts got = sms_parts(c.text);
        EXPECT_EQ(got.characters, c.characters) << c.name;
        EXPECT_EQ(got.units, c.units) << c.name;
        EXPECT_EQ(got.parts, c.parts) << c.name;
        EXPECT_EQ(got.encoding, c.encoding) << c.name;
    }
}

}  // namespace
}  // namespace tarnwick::util
