// Phone numbers as typed at the front desk, made into international digits.
#include "util/phone.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::util {
namespace {

TEST(InternationalDigits, EveryWayOfWritingOneNumberGivesTheSameDigits) {
    const std::string mobile = "447490174794";
    for (const char* written : {
             "07490 174794",
             "07490174794",
             "+44 7490 174794",
             "+447490174794",
             "0044 7490 174794",
             "+44 (0)7490 174794",   // the trunk prefix in brackets for national callers
             "+44(0)7490-174794",
             "+44 ( 0 ) 7490 174794",
             "0044 (0) 7490 174794",
             "(0)7490-174794",       // national: the bracketed 0 is the trunk prefix
             "(07490) 174 794",
             "07490.174.794",
             "07490/174794",
             "  +44 7490 174794\t",
             "\xC2\xA0" "07490\xC2\xA0" "174794",  // no-break spaces pasted from a web page
             "+ 44 7490 174794",
         }) {
        EXPECT_EQ(international_digits(written, "44"), mobile) << written;
    }
}

TEST(InternationalDigits, Table) {
    struct Case {
        std::string text, country;
        std::optional<std::string> digits;
    };
    const Case cases[] = {
        {"020 7946 0958", "44", "442079460958"},           // a landline
        {"+1 (202) 555-0143", "44", "12025550143"},        // another country keeps its code
        {"00353 1 234 5678", "44", "35312345678"},
        {"0612 345 678", "31", "31612345678"},             // the default decides the country
        {"+49 30 1234567", "", "49301234567"},             // international needs no default
        {"07490 174794", "", std::nullopt},                // national and no default
        {"07490 174794", "+44", std::nullopt},             // not a country code: no default
        {"07490 174794", "044", std::nullopt},
        {"07490 174794", "4a", std::nullopt},
        {"447490174794", "44", std::nullopt},              // no prefix: cannot tell it from a national number
        {"7490 174794", "44", std::nullopt},
        {"(202) 555-0143", "1", std::nullopt},
        {"999", "44", std::nullopt},                       // short numbers
        {"0 1234 5", "44", std::nullopt},                  // 7 digits with the code
        {"0 1234 56", "44", "44123456"},                   // 8: the shortest that passes
        {"+1234567", "", std::nullopt},
        {"+12345678", "", "12345678"},
        {"+123 4567 8901 2345", "", "123456789012345"},    // 15 digits, the most
        {"+123 4567 8901 23456", "", std::nullopt},        // 16
        {"0123 4567 8901 2345", "44", std::nullopt},       // 15 after the 0, and the code's 2
        {std::string(40, '0') + "1", "44", std::nullopt},
        {"+0044 7490 174794", "", std::nullopt},           // a country code never starts with 0
        {"000 44 7490 174794", "44", std::nullopt},
        {"+44 7490 174794 ext. 12", "44", std::nullopt},   // extensions are refused
        {"07490 174794 x12", "44", std::nullopt},
        {"07490 174794 or 020 7946 0958", "44", std::nullopt},
        {"07490 174794, 020 7946 0958", "44", std::nullopt},
        {"++44 7490 174794", "", std::nullopt},
        {"44+7490174794", "", std::nullopt},
        {"07490 174794+", "44", std::nullopt},
        {"0(0)44 7490 174794", "44", std::nullopt},        // a bracketed 0 is no part of "00"
        {"+44 (020) 7946 0958", "44", "4402079460958"},    // only a lone 0 in brackets is the trunk prefix
        {"tel:+447490174794", "44", std::nullopt},
        {"see notes", "44", std::nullopt},
        {"", "44", std::nullopt},
        {"   ", "44", std::nullopt},
        {"+", "44", std::nullopt},
        {"0", "44", std::nullopt},
        // Digits of other scripts: Arabic-Indic, full-width; and a stray byte.
        {"\xD9\xA0\xD9\xA7\xD9\xA4\xD9\xA9\xD9\xA0 \xD9\xA1\xD9\xA7\xD9\xA4\xD9\xA7\xD9\xA9\xD9\xA4", "44", std::nullopt},
        {"\xEF\xBC\x90\xEF\xBC\x97\xEF\xBC\x94\xEF\xBC\x99\xEF\xBC\x90 174794", "44", std::nullopt},
        {"07490 174794\xC2", "44", std::nullopt},
        {std::string("07490\0" "174794", 12), "44", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(international_digits(c.text, c.country), c.digits) << c.text << " with default " << c.country;
    }
}

TEST(PhoneDigits, KeepsEveryAsciiDigitInOrder) {
    EXPECT_EQ(phone_digits("+44 (0)7490-174794"), "4407490174794");
    EXPECT_EQ(phone_digits("07490 174794 ext. 12"), "0749017479412");
    EXPECT_EQ(phone_digits("\xD9\xA0\xD9\xA7 07"), "07");
    EXPECT_EQ(phone_digits("none"), "");
    EXPECT_EQ(phone_digits("07490.174.794"), phone_digits("(07490) 174 794"));
}

TEST(CountryCode, OneToThreeDigitsNotStartingWithZero) {
    for (const char* good : {"1", "44", "353"}) EXPECT_TRUE(is_country_code(good)) << good;
    for (const char* bad : {"", "0", "044", "3531", "+44", "4 4", "4a", "\xD9\xA4"}) {
        EXPECT_FALSE(is_country_code(bad)) << bad;
    }
}

}  // namespace
}  // namespace tarnwick::util
