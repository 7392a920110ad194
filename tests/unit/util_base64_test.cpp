#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using tarnwick::util::Alphabet;
using tarnwick::util::base64_decode;
using tarnwick::util::base64_encode;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, KnownVectorsPaddedAndUnpadded) {
    struct Case {
        std::string_view plain, padded, unpadded;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plain));
        const auto plain = bytes_of(c.plain);
        for (const auto alphabet : {Alphabet::standard, Alphabet::url_safe}) {
            EXPECT_EQ(base64_encode(plain, alphabet, true), c.padded);
            EXPECT_EQ(base64_encode(plain, alphabet, false), c.unpadded);
            EXPECT_EQ(base64_decode(c.padded, alphabet, true), plain);
            EXPECT_EQ(base64_decode(c.unpadded, alphabet, false), plain);
        }
    }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoCharacters) {
    const std::vector<std::uint8_t> bytes{0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64_encode(bytes, Alphabet::standard, true), "+/+/");
    EXPECT_EQ(base64_encode(bytes, Alphabet::url_safe, true), "-_-_");
    EXPECT_EQ(base64_decode("+/+/", Alphabet::standard, true), bytes);
    EXPECT_EQ(base64_decode("-_-_", Alphabet::url_safe, true), bytes);
    EXPECT_FALSE(base64_decode("-_-_", Alphabet::standard, true));
    EXPECT_FALSE(base64_decode("+/+/", Alphabet::url_safe, true));
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
    std::mt19937 rng(7);
    for (std::size_t len = 0; len <= 40; ++len) {
        std::vector<std::uint8_t> bytes(len);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        for (const auto alphabet : {Alphabet::standard, Alphabet::url_safe}) {
            for (const bool pad : {true, false}) {
                const auto text = base64_encode(bytes, alphabet, pad);
                EXPECT_EQ(base64_decode(text, alphabet, pad), bytes) << text;
            }
        }
    }
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64_decode(base64_encode(all, Alphabet::url_safe, false), Alphabet::url_safe, false), all);
}

TEST(Base64, StrictDecodingRefusesNonCanonicalInput) {
    struct Case {
        std::string_view text;
        bool padded;
    };
    const Case cases[] = {
        // unpadded
        {"Z", false},          // a single character holds no byte
        {"Zm9vY", false},      // same, after a full group
        {"Zg==", false},       // padding where none is expected
        {"Zg=", false},
        {"Zh", false},         // stray bits in the last character
        {"Zm9", false},
        {"Zm9v\n", false},     // whitespace
        {" Zm9v", false},
        {"Zm.v", false},
        {std::string_view("Zm\0v", 4), false},
        {"Zm\x80v", false},
        // padded
        {"Zg", true},          // padding missing
        {"Zg=", true},
        {"Zm9vY===", true},    // too much padding
        {"Z===", true},
        {"====", true},
        {"Zg=A", true},        // "=" inside
        {"Zg==Zm9v", true},
        {"Zh==", true},        // stray bits before the padding
        {"Zm9=", true},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(base64_decode(c.text, Alphabet::standard, c.padded))
            << "'" << c.text << "' padded=" << c.padded;
        EXPECT_FALSE(base64_decode(c.text, Alphabet::url_safe, c.padded))
            << "'" << c.text << "' padded=" << c.padded;
    }
}

}  // namespace
