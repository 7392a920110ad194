// Calendar dates and wall-clock date-times as the database stores them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::util {

struct Date {
    int year = 1;
    unsigned month = 1;
    unsigned day = 1;
    friend bool operator==(const Date&, const Date&) = default;
};

struct DateTime {
    Date date;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::uint32_t nanosecond = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Strict "YYYY-MM-DD": exactly four year digits (0001..9999), two month and
// two day digits, and a real calendar day. Anything else is nullopt.
std::optional<Date> parse_date(std::string_view text);
std::string format_date(const Date& d);

// "YYYY-MM-DD HH:MM:SS" with an optional fraction of up to nine digits;
// a "T" in place of the blank is accepted as well.
std::optional<DateTime> parse_datetime(std::string_view text);
// "YYYY-MM-DD HH:MM:SS", followed by ".fff", ".ffffff" or ".fffffffff"
// (the fewest digits that hold it exactly) when the fraction is not zero.
std::string format_datetime(const DateTime& t);

bool is_leap_year(int year);
// Days from 1970-01-01 (negative before it), for differences between dates.
std::int64_t day_number(const Date& d);

// The process's local wall clock (the TZ of the process), for what people
// call "today" on a page; timestamps in the database stay UTC.
DateTime local_now();
Date local_today();

unsigned days_in_month(int year, unsigned month);

}  // namespace tarnwick::util
