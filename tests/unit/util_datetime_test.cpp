#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/datetime.hpp"

namespace {

using tarnwick::util::Date;
using tarnwick::util::DateTime;
using tarnwick::util::day_number;
using tarnwick::util::days_in_month;
using tarnwick::util::format_date;
using tarnwick::util::format_datetime;
using tarnwick::util::parse_date;
using tarnwick::util::parse_datetime;

TEST(ParseDate, AcceptsRealCalendarDays) {
    struct Case {
        std::string_view text;
        Date expected;
    };
    for (const auto& [text, expected] : {
             Case{"2025-03-07", {2025, 3, 7}},
             Case{"2024-02-29", {2024, 2, 29}},  // leap year
             Case{"2000-02-29", {2000, 2, 29}},  // divisible by 400
             Case{"0001-01-01", {1, 1, 1}},
             Case{"9999-12-31", {9999, 12, 31}},
             Case{"2025-04-30", {2025, 4, 30}},
         }) {
        SCOPED_TRACE(text);
        auto parsed = parse_date(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, expected);
        EXPECT_EQ(format_date(*parsed), text);
    }
}

TEST(ParseDate, RefusesAnythingButStrictYearMonthDay) {
    using namespace std::string_view_literals;
    for (std::string_view text : std::initializer_list<std::string_view>{
             "2025-02-29",   // not a leap year
             "1900-02-29",   // century, not divisible by 400
             "2025-04-31",   // April has 30 days
             "2025-13-01", "2025-00-10", "2025-01-00", "2025-13-40",
             "0000-01-01",   // no year zero
             "12025-01-01",  // a browser date input can send five or six year digits
             "202501-01-01", "25-01-01", "2025-1-01", "2025-01-1",
             "2025/01/01", "2025-01-01 ", " 2025-01-01", "2025-01-01T00:00:00",
             "+025-01-01", "-025-01-01", "2025-+1-01", "2025-01-0a", "",
             "2025-01-0\0"sv,
         }) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(parse_date(text), std::nullopt);
    }
}

TEST(DaysInMonth, FollowsTheGregorianRules) {
    EXPECT_EQ(days_in_month(2024, 2), 29u);
    EXPECT_EQ(days_in_month(2023, 2), 28u);
    EXPECT_EQ(days_in_month(2100, 2), 28u);
    EXPECT_EQ(days_in_month(2000, 2), 29u);
    EXPECT_EQ(days_in_month(2025, 12), 31u);
    EXPECT_EQ(days_in_month(2025, 11), 30u);
    EXPECT_EQ(days_in_month(2025, 0), 0u);
    EXPECT_EQ(days_in_month(2025, 13), 0u);
}

TEST(ParseDateTime, ReadsDatabaseTimestampsAndFractions) {
    struct Case {
        std::string_view text;
        DateTime expected;
        std::string_view formatted;  // what format_datetime writes back
    };
    for (const auto& c : {
             Case{"2024-03-05 14:07:09", {{2024, 3, 5}, 14, 7, 9, 0}, "2024-03-05 14:07:09"},
             Case{"2024-03-05T14:07:09", {{2024, 3, 5}, 14, 7, 9, 0}, "2024-03-05 14:07:09"},
             Case{"2024-12-31 23:59:59", {{2024, 12, 31}, 23, 59, 59, 0}, "2024-12-31 23:59:59"},
             Case{"2024-03-05 00:00:00.5", {{2024, 3, 5}, 0, 0, 0, 500'000'000}, "2024-03-05 00:00:00.500"},
             Case{"2024-03-05 00:00:00.123", {{2024, 3, 5}, 0, 0, 0, 123'000'000}, "2024-03-05 00:00:00.123"},
             Case{"2024-03-05 00:00:00.1234", {{2024, 3, 5}, 0, 0, 0, 123'400'000}, "2024-03-05 00:00:00.123400"},
             Case{"2024-03-05 00:00:00.000001", {{2024, 3, 5}, 0, 0, 0, 1'000}, "2024-03-05 00:00:00.000001"},
             Case{"2024-03-05 00:00:00.123456789", {{2024, 3, 5}, 0, 0, 0, 123'456'789}, "2024-03-05 00:00:00.123456789"},
             Case{"2024-03-05 00:00:00.0000001", {{2024, 3, 5}, 0, 0, 0, 100}, "2024-03-05 00:00:00.000000100"},
             Case{"2024-03-05 00:00:00.000", {{2024, 3, 5}, 0, 0, 0, 0}, "2024-03-05 00:00:00"},
         }) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_datetime(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
        EXPECT_EQ(format_datetime(*parsed), c.formatted);
    }
}

TEST(ParseDateTime, RefusesMalformedText) {
    for (std::string_view text : std::initializer_list<std::string_view>{
             "2024-03-05", "2024-03-05 14:07", "2024-03-05 24:00:00", "2024-03-05 23:60:00",
             "2024-03-05 23:59:60", "2024-03-05 1:07:09", "2024-03-05  14:07:09",
             "2024-03-05x14:07:09", "2024-03-05 14:07:09.", "2024-03-05 14:07:09.1234567890",
             "2024-03-05 14:07:09Z", "2024-03-05 14:07:09+00:00", "2024-03-05 14:07:09.12a",
             "2024-02-30 14:07:09", "12024-03-05 14:07:09", "2024-03-05 14-07-09", "",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_datetime(text), std::nullopt);
    }
}

TEST(FormatDateTime, PadsEveryField) {
    EXPECT_EQ(format_datetime({{7, 1, 2}, 3, 4, 5, 0}), "0007-01-02 03:04:05");
    EXPECT_EQ(format_datetime({{2025, 3, 7}, 14, 5, 9, 20'000'000}), "2025-03-07 14:05:09.020");
    EXPECT_EQ(format_date({42, 10, 1}), "0042-10-01");
}

TEST(DayNumber, CountsDaysAcrossMonthsYearsAndLeapDays) {
    EXPECT_EQ(day_number({1970, 1, 1}), 0);
    EXPECT_EQ(day_number({1969, 12, 31}), -1);
    EXPECT_EQ(day_number({2000, 3, 1}) - day_number({2000, 2, 28}), 2);  // 2000 is a leap year
    EXPECT_EQ(day_number({1900, 3, 1}) - day_number({1900, 2, 28}), 1);  // 1900 is not
    EXPECT_EQ(day_number({2025, 1, 1}) - day_number({2024, 1, 1}), 366);
    EXPECT_EQ(day_number({2026, 12, 17}), 20804);
    // Each day of a few years follows the one before it.
    std::int64_t previous = day_number({2023, 12, 31});
    for (int y = 2024; y <= 2026; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            for (unsigned d = 1; d <= days_in_month(y, m); ++d) {
                const std::int64_t n = day_number({y, m, d});
                ASSERT_EQ(n, previous + 1) << y << "-" << m << "-" << d;
                previous = n;
            }
        }
    }
}

}  // namespace
