// The shared text primitives: case, blanks, hex digits, percent-encoding and -decoding, UTF-8.
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::util {
namespace {

TEST(Ascii, CaseAndBlanks) {
    EXPECT_TRUE(iequals("Content-Type", "content-TYPE"));
    EXPECT_FALSE(iequals("abc", "abd"));
    EXPECT_FALSE(iequals("abc", "ab"));
    EXPECT_FALSE(iequals("\xC3\x84", "\xC3\xA4"));  // only ASCII letters fold
    EXPECT_EQ(trim(" \t a b \t"), "a b");
    EXPECT_EQ(trim("\n a \r"), "\n a \r");  // line breaks are not blanks
    EXPECT_EQ(trim("  "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("\r\n a\nb \t\n", " \t\r\n"), "a\nb");  // a set of its own
    const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'%', -1}};
    for (auto [c, v] : digits) EXPECT_EQ(hex_value(c), v) << c;
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
    struct Case {
        std::string in, out, plus_out;
    };
    const Case cases[] = {
        {"a%20b", "a b", "a b"},   {"%2f%2F", "//", "//"},   {"%41%42c", "ABc", "ABc"},
        {"%", "%", "%"},           {"%4", "%4", "%4"},       {"100%", "100%", "100%"},
        {"%zz%4g", "%zz%4g", "%zz%4g"}, {"a+b", "a+b", "a b"}, {"%2B", "+", "+"},
        {"%00", std::string(1, '\0'), std::string(1, '\0')}, {"%%41", "%A", "%A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
        EXPECT_EQ(percent_decode(c.in, true), c.plus_out) << c.in;
    }
}

TEST(PercentEncode, KeepsOnlyUnreservedCharactersAndWhatTheCallerAllows) {
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode(" +&=?#%/:@!'\"<>\\"), "%20%2B%26%3D%3F%23%25%2F%3A%40%21%27%22%3C%3E%5C");
    EXPECT_EQ(percent_encode(std::string("\0\x7F\xFF", 3)), "%00%7F%FF");
    EXPECT_EQ(percent_encode("a+b@c", "+@"), "a+b@c");
    EXPECT_EQ(percent_encode("a b", "+"), "a%20b");
    EXPECT_EQ(percent_encode(""), "");
    // Whatever the bytes, decoding gives them back.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    EXPECT_EQ(percent_decode_strict(percent_encode(every_byte)), every_byte);
    EXPECT_EQ(percent_decode_strict(percent_encode(every_byte, "!$'()*+;:@")), every_byte);
}

TEST(Utf8, ValidityAndLossyReplacement) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string lossy;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xC0\xAF", R + R},                   // overlong: both bytes invalid on their own
        {"\xE0\x80\x80", R + R + R},           // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},           // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},   // beyond U+10FFFF
        {"\xE2\x82", R},                       // truncated: one piece
        {"\xE2\x82x", R + "x"},
        {"\xF0\x9F\x98", R},
        {"\x80\x80", R + R},
        {"\xE2\x28\xA1", R + "(" + R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_utf8(c.in), c.in == c.lossy) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
        EXPECT_TRUE(is_utf8(utf8_lossy(c.in)));
    }
}

TEST(PercentDecode, StrictRefusesIncompleteEscapes) {
    EXPECT_EQ(percent_decode_strict("a%20b%C3%A4"), "a b\xC3\xA4");
    EXPECT_EQ(percent_decode_strict("a+b"), "a+b");
    for (const char* bad : {"%", "%4", "100%", "%zz", "a%4g"}) EXPECT_EQ(percent_decode_strict(bad), std::nullopt) << bad;
}

TEST(IsValidUtf8, Table) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {""sv, true},
        {"ascii \x7F"sv, true},
        {"nul \0 inside"sv, true},
        {"\xC2\x80"sv, true},                  // U+0080, smallest two-byte
        {"\xDF\xBF"sv, true},                  // U+07FF
        {"\xE0\xA0\x80"sv, true},              // U+0800
        {"\xED\x9F\xBF"sv, true},              // U+D7FF, just below the surrogates
        {"\xEE\x80\x80"sv, true},              // U+E000, just above
        {"\xEF\xBF\xBF"sv, true},              // U+FFFF
        {"\xF0\x90\x80\x80"sv, true},          // U+10000
        {"\xF4\x8F\xBF\xBF"sv, true},          // U+10FFFF
        {"\x80"sv, false},                     // lone continuation byte
        {"\xC0\x80"sv, false},                 // overlong NUL
        {"\xC1\xBF"sv, false},                 // overlong
        {"\xE0\x9F\xBF"sv, false},             // overlong three-byte
        {"\xF0\x8F\xBF\xBF"sv, false},         // overlong four-byte
        {"\xED\xA0\x80"sv, false},             // U+D800
        {"\xED\xBF\xBF"sv, false},             // U+DFFF
        {"\xF4\x90\x80\x80"sv, false},         // U+110000
        {"\xF5\x80\x80\x80"sv, false},
        {"\xFF"sv, false},
        {"\xC2"sv, false},                     // truncated
        {"\xE2\x82"sv, false},                 // truncated
        {"\xF0\x9F\x98"sv, false},             // truncated
        {"\xC2\x41"sv, false},                 // bad continuation
        {"\xE2\x28\xA1"sv, false},
        {"\xF0\x9F\x98\x28"sv, false},
        {"ok \xE2\x82\xAC then bad \xC3"sv, false},
    };
    for (const auto& c : cases) {
        std::string hex;
        for (unsigned char b : c.bytes) hex += std::to_string(b) + " ";
        EXPECT_EQ(is_utf8(c.bytes), c.valid) << hex;
    }
}

TEST(QuoteForLog, KeepsALineOneLineAndItsQuotesClosed) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"bob@example.com", R"("bob@example.com")"},
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"x\n2026-01-01T00:00:00Z  WARN forged", R"("x\x0a2026-01-01T00:00:00Z  WARN forged")"},
        {std::string("\r\t\x1b[31m\x7f\0z", 10), R"("\x0d\x09\x1b[31m\x7f\x00z")"},
        {"J\xC3\xBCrgen \xE2\x82\xAC", "\"J\xC3\xBCrgen \xE2\x82\xAC\""},  // UTF-8 stays readable
        {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9", R"("a\u0085b\u2028c\u2029")"},
        {"bad\xFF\xC3(", R"("bad\xff\xc3(")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_for_log(c.in), c.out) << c.in;

    EXPECT_EQ(quote_for_log("abcdef", 4), R"("abcd" (cut, 6 bytes))");
    EXPECT_EQ(quote_for_log("ab\xE2\x82\xAC", 4), R"("ab" (cut, 5 bytes))") << "cut before a character, not in it";
    EXPECT_EQ(quote_for_log(std::string(5000, 'a')).size(), 256 + 2 + std::string(" (cut, 5000 bytes)").size());
}

}  // namespace
}  // namespace tarnwick::util

namespace tarnwick::util {
namespace {

TEST(FoldCase, LowersAsciiAndAccentedLatinLetters) {
    struct Case {
        std::string in, folded;
    };
    const Case cases[] = {
        {"M\xC3\x9CLLER & Co", "m\xC3\xBCller & co"},       // Ü -> ü
        {"\xC3\x89LODIE \xC3\x85SA", "\xC3\xA9lodie \xC3\xA5sa"},  // É, Å
        {"\xC3\x80\xC3\x9E", "\xC3\xA0\xC3\xBE"},           // both ends of the Latin-1 run
        {"\xC3\x97\xC3\xB7\xC3\x9F", "\xC3\x97\xC3\xB7\xC3\x9F"},  // × ÷ ß have no other case
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\x82\xC3\xB3" "d\xC5\xBA"},  // Łódź: Ł -> ł
        {"\xC5\xBB\xC3\xB3\xC5\x82w", "\xC5\xBC\xC3\xB3\xC5\x82w"},  // Ż (odd run) -> ż
        {"\xC4\x8C\xC4\x8D\xC4\xBD\xC5\xA0", "\xC4\x8D\xC4\x8D\xC4\xBE\xC5\xA1"},  // Č č Ľ Š
        {"\xC4\xB0stanbul", "istanbul"},                    // İ
        {"\xC5\xB8", "\xC3\xBF"},                           // Ÿ -> ÿ
        {"\xC5\x92UVRE", "\xC5\x93uvre"},                   // Œ -> œ
        {"STRA\xE1\xBA\x9E" "E", "stra\xC3\x9F" "e"},     // ẞ -> ß
        {"\xC4\xB1\xC4\xB8\xC5\x89", "\xC4\xB1\xC4\xB8\xC5\x89"},  // ı ĸ ŉ stay
        {"%_\\ 100% [x]", "%_\\ 100% [x]"},                 // punctuation untouched
        {"\xCE\x91\xD0\x96", "\xCE\x91\xD0\x96"},           // Greek and Cyrillic: not folded
        {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},                // ill-formed bytes copied
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fold_case(c.in), c.folded) << c.in;
        EXPECT_EQ(fold_case(c.folded), c.folded) << "folding is idempotent: " << c.in;
    }
}

TEST(Decimal, DigitsOnlyWithinSixtyFourBits) {
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"007", 7},
        {"65535", 65535},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1K", std::nullopt},
        {"0x1", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // a digit, but not an ASCII one
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_digits(text), value) << text;
}

TEST(ByteSize, ParsesCountsAndBinarySuffixes) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> bytes;
    };
    const Case cases[] = {
        {"0", 0},
        {"2097152", 2097152},
        {"512K", 512 * 1024},
        {"512k", 512 * 1024},
        {"2M", 2097152},
        {"25m", 25ull << 20},
        {"1G", 1ull << 30},
        {"1g", 1ull << 30},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},  // one more than 64 bits hold
        {"17179869184G", std::nullopt},          // 2^34 G overflows
        {"", std::nullopt},
        {"K", std::nullopt},
        {"2 M", std::nullopt},
        {" 2M", std::nullopt},
        {"2M ", std::nullopt},
        {"2MB", std::nullopt},
        {"2MiB", std::nullopt},
        {"2T", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5M", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_byte_size(c.text), c.bytes) << c.text;
}

TEST(ByteSize, FormatsForPeopleWithoutOverstating) {
    struct Case {
        std::uint64_t bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {2047, "1.9 KB"},  // rounded down: never more than the limit
        {512 * 1024, "512 KB"},
        {1048575, "1023.9 KB"},
        {2097152, "2 MB"},
        {2097151, "1.9 MB"},
        {(5ull << 20) + (1ull << 19), "5.5 MB"},
        {25ull << 20, "25 MB"},
        {1ull << 30, "1 GB"},
        {(1ull << 40) * 3, "3 TB"},
        {18446744073709551615ull, "15.9 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tarnwick::util
