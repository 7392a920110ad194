#include "util/datetime.hpp"

#include <array>
#include <ctime>
#include <mutex>

namespace tarnwick::util {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` decimal digits at `pos`; no sign, no blanks.
std::optional<unsigned> fixed_digits(std::string_view text, std::size_t pos, std::size_t width) {
    if (pos > text.size() || text.size() - pos < width) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DD" at the start of `text`; the caller checks what follows.
std::optional<Date> date_prefix(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto year = fixed_digits(text, 0, 4);
    auto month = fixed_digits(text, 5, 2);
    auto day = fixed_digits(text, 8, 2);
    if (!year || !month || !day || *year == 0) return std::nullopt;
    const int y = static_cast<int>(*year);
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(y, *month)) return std::nullopt;
    return Date{y, *month, *day};
}

// Decimal digits of `value`, zero-padded to at least `width`.
void put_digits(std::string& out, unsigned long long value, std::size_t width) {
    std::array<char, 20> buf{};
    std::size_t n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; n < width; ++n) buf[n] = '0';
    while (n > 0) out.push_back(buf[--n]);
}

void put_date(std::string& out, const Date& d) {
    const long long year = d.year;
    if (year < 0) out.push_back('-');
    put_digits(out, static_cast<unsigned long long>(year < 0 ? -year : year), 4);
    out.push_back('-');
    put_digits(out, d.month, 2);
    out.push_back('-');
    put_digits(out, d.day, 2);
}

}  // namespace

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(int year, unsigned month) {
    static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap_year(year)) return 29;
    return kDays[month - 1];
}

std::optional<Date> parse_date(std::string_view text) {
    if (text.size() != 10) return std::nullopt;
    return date_prefix(text);
}

std::string format_date(const Date& d) {
    std::string out;
    out.reserve(10);
    put_date(out, d);
    return out;
}

std::optional<DateTime> parse_datetime(std::string_view text) {
    auto date = date_prefix(text);
    if (!date || text.size() < 19) return std::nullopt;
    if ((text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') return std::nullopt;
    auto hour = fixed_digits(text, 11, 2);
    auto minute = fixed_digits(text, 14, 2);
    auto second = fixed_digits(text, 17, 2);
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    std::uint32_t nanosecond = 0;
    if (text.size() > 19) {
        const std::size_t digits = text.size() - 20;
        if (text[19] != '.' || digits < 1 || digits > 9) return std::nullopt;
        auto fraction = fixed_digits(text, 20, digits);
        if (!fraction) return std::nullopt;
        nanosecond = *fraction;
        for (std::size_t i = digits; i < 9; ++i) nanosecond *= 10;
    }
    return DateTime{*date, *hour, *minute, *second, nanosecond};
}

std::string format_datetime(const DateTime& t) {
    std::string out;
    out.reserve(29);
    put_date(out, t.date);
    out.push_back(' ');
    put_digits(out, t.hour, 2);
    out.push_back(':');
    put_digits(out, t.minute, 2);
    out.push_back(':');
    put_digits(out, t.second, 2);
    const std::uint32_t ns = t.nanosecond % 1'000'000'000;
    if (ns != 0) {
        out.push_back('.');
        if (ns % 1'000'000 == 0) {
            put_digits(out, ns / 1'000'000, 3);
        } else if (ns % 1'000 == 0) {
            put_digits(out, ns / 1'000, 6);
        } else {
            put_digits(out, ns, 9);
        }
    }
    return out;
}

std::int64_t day_number(const Date& d) {
    // Days from civil (proleptic Gregorian), eras of 400 years.
    const std::int64_t y = static_cast<std::int64_t>(d.year) - (d.month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (static_cast<std::int64_t>(d.month) + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d.day) - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

DateTime local_now() {
    // localtime_r need not read TZ by itself; tzset does, once.
    static std::once_flag tz_read;
    std::call_once(tz_read, [] { tzset(); });
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return DateTime{Date{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)},
                    static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                    static_cast<unsigned>(tm.tm_sec > 59 ? 59 : tm.tm_sec), 0};
}

Date local_today() { return local_now().date; }

}  // namespace tarnwick::util
