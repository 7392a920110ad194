#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "session/id.hpp"
#include "session/record.hpp"

namespace {

using namespace std::chrono;
using nlohmann::json;
using tarnwick::session::decode_cookie;
using tarnwick::session::decode_record;
using tarnwick::session::encode_cookie;
using tarnwick::session::encode_record;
using tarnwick::session::Id;
using tarnwick::session::Record;
using tarnwick::session::RecordError;
using tarnwick::session::to_i64;
using tarnwick::session::unix_seconds;
using Bytes = std::vector<std::uint8_t>;
using Time = sys_time<nanoseconds>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes str_bytes(std::string_view s) { return {s.begin(), s.end()}; }

Id counting_id() {  // le = 00 01 02 ... 0f
    Id id;
    for (std::uint8_t i = 0; i < 16; ++i) id.le[i] = i;
    return id;
}

Time utc(year_month_day d, hours h = {}, minutes m = {}, seconds s = {}, nanoseconds ns = {}) {
    return sys_days{d} + h + m + s + ns;
}

// ---- cookie -------------------------------------------------------------------

TEST(SessionCookie, EncodesLittleEndianBytesAsUnpaddedUrlSafeBase64) {
    EXPECT_EQ(encode_cookie(counting_id()), "AAECAwQFBgcICQoLDA0ODw");
    EXPECT_EQ(decode_cookie("AAECAwQFBgcICQoLDA0ODw"), counting_id());

    Id all_ones;
    all_ones.le.fill(0xFF);
    EXPECT_EQ(encode_cookie(all_ones), "_____________________w");
    EXPECT_EQ(decode_cookie("_____________________w"), all_ones);
}

TEST(SessionCookie, GeneratedIdsAreFreshAndRoundTrip) {
    const Id a = tarnwick::session::generate_id();
    const Id b = tarnwick::session::generate_id();
    EXPECT_NE(a, b);
    const auto cookie = encode_cookie(a);
    EXPECT_EQ(cookie.size(), 22u);
    EXPECT_EQ(decode_cookie(cookie), a);
}

TEST(SessionCookie, MalformedValuesAreRefused) {
    const std::string_view cases[] = {
        "",
        "AAECAwQFBgcICQoLDA0OD",      // 21 characters
        "AAECAwQFBgcICQoLDA0ODwA",    // 23 characters
        "AAECAwQFBgcICQoLDA0ODw==",   // padded
        "AAECAwQFBgcICQoLDA0OD=",     // padding in place of a character
        "AAECAwQFBgcICQoLDA0OD+",     // standard alphabet
        "AAECAwQFBgcICQoLDA0OD/",
        "AAECAwQFBgcICQoLDA0O.w",
        "AAECAwQFBgcICQoLDA0OD w",
        "AAECAwQFBgcICQoLDA0ODx",     // stray bits in the last character
        "_____________________-",
        "AAECAwQFBgcICQoLDA0ODwAAECAwQFBgcICQoLDA0ODw",
    };
    for (const auto c : cases) EXPECT_FALSE(decode_cookie(c)) << "'" << c << "'";
}

// ---- record: known bytes ------------------------------------------------------

TEST(SessionRecord, KnownAnswer) {
    const Record record{counting_id(), json{{"user_id", 42}},
                        utc(2024y / March / 1, 12h, 34min, 56s, 789ms)};
    const Bytes expected = cat({
        {0x93},                                   // array of 3
        {0xC4, 0x10},                             // bin 8, 16 bytes: the id big-endian
        {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08,
         0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00},
        {0x81, 0xA7}, str_bytes("user_id"), {0x2A},  // {"user_id": 42}
        {0x99,                                    // array of 9
         0xCD, 0x07, 0xE8,                        // 2024
         0x3D,                                    // day 61 (leap year: 31 + 29 + 1)
         0x0C, 0x22, 0x38,                        // 12:34:56
         0xCE, 0x2F, 0x07, 0x2F, 0x40,            // 789000000 ns
         0x00, 0x00, 0x00},                       // offset
    });
    EXPECT_EQ(encode_record(record), expected);

    const Record back = decode_record(expected);
    EXPECT_EQ(back.id, record.id);
    EXPECT_EQ(back.data, record.data);
    EXPECT_EQ(back.expiry, record.expiry);
}

TEST(SessionRecord, StoredIdReadBigEndianIsTheCookieIdReadLittleEndian) {
    Id one;  // the 128-bit integer 1
    one.le[0] = 0x01;
    EXPECT_EQ(encode_cookie(one), "AQAAAAAAAAAAAAAAAAAAAA");
    const Bytes bytes = encode_record(Record{one, json::object(), Time{}});
    const Bytes stored_id(bytes.begin() + 3, bytes.begin() + 19);
    Bytes expected(16, 0x00);
    expected[15] = 0x01;
    EXPECT_EQ(stored_id, expected);

    const Id random = tarnwick::session::generate_id();
    const Bytes random_bytes = encode_record(Record{random, json::object(), Time{}});
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(random_bytes[3 + i], random.le[15 - i]);
    EXPECT_EQ(decode_record(random_bytes).id, random);
}

// The bytes a single data value is written as: a record {"k": v} at the
// epoch minus its fixed beginning and end.
Bytes value_bytes(const json& v) {
    const Bytes all = encode_record(Record{Id{}, json{{"k", v}}, Time{}});
    const Bytes head = cat({{0x93, 0xC4, 0x10}, Bytes(16, 0x00), {0x81, 0xA1, 'k'}});
    const Bytes tail{0x99, 0xCD, 0x07, 0xB2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_GE(all.size(), head.size() + tail.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), all.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.end() - static_cast<long>(tail.size())));
    return Bytes(all.begin() + static_cast<long>(head.size()), all.end() - static_cast<long>(tail.size()));
}

TEST(SessionRecord, ValuesTakeTheirSmallestForm) {
    struct Case {
        json value;
        Bytes bytes;
    };
    const std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
    const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0xCC, 0x80}},
        {255, {0xCC, 0xFF}},
        {256, {0xCD, 0x01, 0x00}},
        {65535, {0xCD, 0xFF, 0xFF}},
        {65536, {0xCE, 0x00, 0x01, 0x00, 0x00}},
        {4294967295u, {0xCE, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4294967296u, {0xCF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {u64_max, {0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {std::int64_t{300}, {0xCD, 0x01, 0x2C}},  // a signed json value that is not negative
        {-1, {0xFF}},
        {-32, {0xE0}},
        {-33, {0xD0, 0xDF}},
        {-128, {0xD0, 0x80}},
        {-129, {0xD1, 0xFF, 0x7F}},
        {-32768, {0xD1, 0x80, 0x00}},
        {-32769, {0xD2, 0xFF, 0xFF, 0x7F, 0xFF}},
        {std::int64_t{-2147483648LL}, {0xD2, 0x80, 0x00, 0x00, 0x00}},
        {std::int64_t{-2147483649LL}, {0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}},
        {i64_min, {0xD3, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0.5, {0xCB, 0x3F, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // fits float 32, still 64
        {1.0, {0xCB, 0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {-2.25, {0xCB, 0xC0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {nullptr, {0xC0}},
        {false, {0xC2}},
        {true, {0xC3}},
        {"", {0xA0}},
        {"ab", {0xA2, 'a', 'b'}},
        {json::array(), {0x90}},
        {json::array({1, -1, "x"}), {0x93, 0x01, 0xFF, 0xA1, 'x'}},
        {json{{"a", json::object()}}, {0x81, 0xA1, 'a', 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(value_bytes(c.value), c.bytes);
        const Record back = decode_record(encode_record(Record{Id{}, json{{"k", c.value}}, Time{}}));
        EXPECT_EQ(back.data.at("k"), c.value);
        EXPECT_EQ(back.data.at("k").type(), c.value.type() == json::value_t::number_integer &&
                                                    c.value.get<std::int64_t>() >= 0
                                                ? json::value_t::number_unsigned
                                                : c.value.type());
    }
}

TEST(SessionRecord, LengthHeadersGrowWithSize) {
    struct Case {
        json value;
        Bytes header;
    };
    json map16 = json::object();
    for (int i = 0; i < 16; ++i) map16[std::string(1, static_cast<char>('a' + i))] = i;
    const Case cases[] = {
        {std::string(31, 'x'), {0xBF}},
        {std::string(32, 'x'), {0xD9, 0x20}},
        {std::string(255, 'x'), {0xD9, 0xFF}},
        {std::string(256, 'x'), {0xDA, 0x01, 0x00}},
        {std::string(65536, 'x'), {0xDB, 0x00, 0x01, 0x00, 0x00}},
        {json(std::vector<int>(15, 0)), {0x9F}},
        {json(std::vector<int>(16, 0)), {0xDC, 0x00, 0x10}},
        {json(std::vector<int>(65536, 0)), {0xDD, 0x00, 0x01, 0x00, 0x00}},
        {map16, {0xDE, 0x00, 0x10}},
    };
    for (const auto& c : cases) {
        const Bytes bytes = value_bytes(c.value);
        ASSERT_GE(bytes.size(), c.header.size());
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.header.size())), c.header)
            << c.value.size();
        EXPECT_EQ(decode_record(encode_record(Record{Id{}, json{{"k", c.value}}, Time{}})).data.at("k"),
                  c.value);
    }
}

TEST(SessionRecord, ExpiryIsWrittenAsUtcCalendarFields) {
    struct Case {
        Time t;
        Bytes fields;
    };
    const Case cases[] = {
        {Time{}, {0x99, 0xCD, 0x07, 0xB2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // last nanosecond of a leap year: day 366
        {utc(2024y / December / 31, 23h, 59min, 59s, 999999999ns),
         {0x99, 0xCD, 0x07, 0xE8, 0xCD, 0x01, 0x6E, 0x17, 0x3B, 0x3B, 0xCE, 0x3B, 0x9A, 0xC9, 0xFF,
          0x00, 0x00, 0x00}},
        // before the epoch: half a second before 1970
        {Time{} - 500ms,
         {0x99, 0xCD, 0x07, 0xB1, 0xCD, 0x01, 0x6D, 0x17, 0x3B, 0x3B, 0xCE, 0x1D, 0xCD, 0x65, 0x00,
          0x00, 0x00, 0x00}},
        {utc(2023y / March / 1), {0x99, 0xCD, 0x07, 0xE7, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        const Bytes bytes = encode_record(Record{Id{}, json::object(), c.t});
        const Bytes head = cat({{0x93, 0xC4, 0x10}, Bytes(16, 0x00), {0x80}});
        EXPECT_EQ(bytes, cat({head, c.fields}));
        EXPECT_EQ(decode_record(bytes).expiry, c.t);
    }
}

TEST(SessionRecord, StoredIntegersReadAsSigned64Bits) {
    const std::pair<json, std::optional<std::int64_t>> cases[] = {
        {json(7), 7},
        {json(-7), -7},
        {json(std::uint64_t{9223372036854775807u}), INT64_MAX},
        {json(std::int64_t{INT64_MIN}), INT64_MIN},
        {json(std::uint64_t{9223372036854775808u}), std::nullopt},  // beyond the signed range
        {json(7.0), std::nullopt},
        {json("7"), std::nullopt},
        {json(true), std::nullopt},
        {json(nullptr), std::nullopt},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(to_i64(value), want) << value.dump();
}

TEST(SessionRecord, UnixSecondsRoundsDown) {
    EXPECT_EQ(unix_seconds(Time{}), 0);
    EXPECT_EQ(unix_seconds(Time{} + 1999ms), 1);
    EXPECT_EQ(unix_seconds(Time{} - 1ns), -1);
    EXPECT_EQ(unix_seconds(utc(2024y / March / 1, 12h, 34min, 56s, 789ms)), 1709296496);
}

// ---- record: lenient reading --------------------------------------------------

const Bytes zero_id = cat({{0xC4, 0x10}, Bytes(16, 0x00)});

TEST(SessionRecord, DecoderAcceptsWiderFormsAndFloat32) {
    const Bytes bytes = cat({
        {0xDC, 0x00, 0x03},                                     // array 16 of 3
        {0xC5, 0x00, 0x10}, Bytes(16, 0x00),                    // bin 16 id
        {0xDE, 0x00, 0x03},                                     // map 16
        {0xD9, 0x01, 'a'}, {0xCA, 0x3F, 0x00, 0x00, 0x00},      // str 8 key, float 32 0.5
        {0xDA, 0x00, 0x01, 'b'}, {0xD3, 0, 0, 0, 0, 0, 0, 0, 7},  // int 64 holding 7
        {0xDB, 0x00, 0x00, 0x00, 0x01, 'c'}, {0xD0, 0x80},      // int 8 -128
        {0xDD, 0x00, 0x00, 0x00, 0x09},                         // array 32 of 9
        {0xCF, 0, 0, 0, 0, 0, 0, 0x07, 0xE8},                   // 2024 as uint 64
        {0xD0, 0x3D},                                           // day 61 as int 8
        {0xD1, 0x00, 0x0C}, {0xCC, 0x22}, {0x38}, {0x00},
        {0x00, 0x00, 0x00},
    });
    const Record r = decode_record(bytes);
    EXPECT_EQ(r.id, Id{});
    EXPECT_EQ(r.data, (json{{"a", 0.5}, {"b", 7}, {"c", -128}}));
    EXPECT_TRUE(r.data["a"].is_number_float());
    EXPECT_TRUE(r.data["b"].is_number_unsigned());
    EXPECT_EQ(r.expiry, utc(2024y / March / 1, 12h, 34min, 56s));
}

Bytes record_with_fields(Bytes fields) { return cat({{0x93}, zero_id, {0x80}, fields}); }

TEST(SessionRecord, DecoderFoldsAUtcOffsetIntoUtc) {
    struct Case {
        Bytes fields;
        Time expected;
    };
    const Case cases[] = {
        // 2024-03-01 14:34:56 at +02:00 is 12:34:56 UTC
        {{0x99, 0xCD, 0x07, 0xE8, 0x3D, 0x0E, 0x22, 0x38, 0x00, 0x02, 0x00, 0x00},
         utc(2024y / March / 1, 12h, 34min, 56s)},
        // 2024-03-01 07:04:26 at -05:30:30 is 12:34:56 UTC
        {{0x99, 0xCD, 0x07, 0xE8, 0x3D, 0x07, 0x04, 0x1A, 0x00, 0xFB, 0xE2, 0xE2},
         utc(2024y / March / 1, 12h, 34min, 56s)},
        // 2025-01-01 00:30 at +01:00 is still 2024 in UTC
        {{0x99, 0xCD, 0x07, 0xE9, 0x01, 0x00, 0x1E, 0x00, 0x00, 0x01, 0x00, 0x00},
         utc(2024y / December / 31, 23h, 30min)},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_record(record_with_fields(c.fields)).expiry, c.expected);
}

// ---- record: refusals ---------------------------------------------------------

TEST(SessionRecord, EveryTruncationAndTrailingByteIsRefused) {
    const Bytes good = encode_record(Record{counting_id(), json{{"user_id", 42}, {"list", {1.5, "x"}}},
                                            utc(2024y / March / 1, 1h)});
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_THROW(decode_record(std::span(good).first(n)), RecordError) << n;
    }
    Bytes longer = good;
    longer.push_back(0xC0);
    EXPECT_THROW(decode_record(longer), RecordError);
}

Bytes nested_arrays(int depth) {
    Bytes inner(static_cast<std::size_t>(depth), 0x91);
    inner.back() = 0x90;  // the innermost array is empty
    return inner;
}

TEST(SessionRecord, MalformedRecordsAreRefused) {
    const Bytes expiry{0x99, 0xCD, 0x07, 0xE8, 0x3D, 0x0C, 0x22, 0x38, 0x00, 0x00, 0x00, 0x00};
    auto with_data = [&](Bytes data) { return cat({{0x93}, zero_id, data, expiry}); };
    auto with_expiry = [&](Bytes fields) { return record_with_fields(std::move(fields)); };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"array of 2", cat({{0x92}, zero_id, {0x80}})},
        {"array of 4", cat({{0x94}, zero_id, {0x80}, expiry, {0xC0}})},
        {"map at the top", cat({{0x83}, zero_id, {0x80}, expiry})},
        {"id of 15 bytes", cat({{0x93, 0xC4, 0x0F}, Bytes(15, 0x00), {0x80}, expiry})},
        {"id of 17 bytes", cat({{0x93, 0xC4, 0x11}, Bytes(17, 0x00), {0x80}, expiry})},
        {"id as str", cat({{0x93, 0xB0}, Bytes(16, 'a'), {0x80}, expiry})},
        {"id as integer", cat({{0x93, 0x01, 0x80}, expiry})},
        {"data as array", with_data({0x90})},
        {"data as nil", with_data({0xC0})},
        {"integer key", with_data({0x81, 0x01, 0x02})},
        {"nil key", with_data({0x81, 0xC0, 0x02})},
        {"duplicate key", with_data({0x82, 0xA1, 'a', 0x01, 0xA1, 'a', 0x02})},
        {"bin value", with_data({0x81, 0xA1, 'a', 0xC4, 0x01, 0x00})},
        {"ext value", with_data({0x81, 0xA1, 'a', 0xD4, 0x01, 0x00})},
        {"reserved marker", with_data({0x81, 0xA1, 'a', 0xC1})},
        {"invalid UTF-8 value", with_data({0x81, 0xA1, 'a', 0xA2, 0xC3, 0x28})},
        {"overlong UTF-8 key", with_data({0x81, 0xA2, 0xC0, 0xAF, 0x01})},
        {"surrogate in UTF-8", with_data({0x81, 0xA1, 'a', 0xA3, 0xED, 0xA0, 0x80})},
        {"huge array length", with_data({0x81, 0xA1, 'a', 0xDD, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"huge map length", with_data({0xDF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"huge str length", with_data({0x81, 0xA1, 'a', 0xDB, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"65 levels deep", with_data(cat({{0x81, 0xA1, 'a'}, nested_arrays(64)}))},
        {"expiry of 8", with_expiry({0x98, 0xCD, 0x07, 0xE8, 0x3D, 0x0C, 0x22, 0x38, 0x00, 0x00, 0x00})},
        {"expiry of 10", with_expiry({0x9A, 0xCD, 0x07, 0xE8, 0x3D, 0x0C, 0x22, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"expiry as map", with_expiry({0x80})},
        {"day 366 of 2023", with_expiry({0x99, 0xCD, 0x07, 0xE7, 0xCD, 0x01, 0x6E, 0, 0, 0, 0, 0, 0, 0})},
        {"day 0", with_expiry({0x99, 0xCD, 0x07, 0xE8, 0x00, 0, 0, 0, 0, 0, 0, 0})},
        {"hour 24", with_expiry({0x99, 0xCD, 0x07, 0xE8, 0x01, 0x18, 0, 0, 0, 0, 0, 0})},
        {"minute 60", with_expiry({0x99, 0xCD, 0x07, 0xE8, 0x01, 0, 0x3C, 0, 0, 0, 0, 0})},
        {"second 60", with_expiry({0x99, 0xCD, 0x07, 0xE8, 0x01, 0, 0, 0x3C, 0, 0, 0, 0})},
        {"nanosecond 1e9", with_expiry({0x99, 0xCD, 0x07, 0xE8, 0x01, 0, 0, 0, 0xCE, 0x3B, 0x9A, 0xCA, 0x00, 0, 0, 0})},
        {"negative nanosecond", with_expiry({0x99, 0xCD, 0x07, 0xE8, 0x01, 0, 0, 0, 0xFF, 0, 0, 0})},
        {"float field", with_expiry({0x99, 0xCB, 0x40, 0x9F, 0xA0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0})},
        {"nil field", with_expiry({0x99, 0xC0, 0x01, 0, 0, 0, 0, 0, 0, 0})},
        {"offset with mixed signs", with_expiry({0x99, 0xCD, 0x07, 0xE8, 0x01, 0, 0, 0, 0, 0x01, 0xFF, 0})},
        {"offset hours 26", with_expiry({0x99, 0xCD, 0x07, 0xE8, 0x01, 0, 0, 0, 0, 0x1A, 0, 0})},
        {"year beyond nanosecond time", with_expiry({0x99, 0xCD, 0x0F, 0xA0, 0x01, 0, 0, 0, 0, 0, 0, 0})},
        {"huge year", with_expiry({0x99, 0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) EXPECT_THROW(decode_record(c.bytes), RecordError) << c.what;

    // The deepest nesting that is still accepted: the map plus 63 arrays.
    EXPECT_NO_THROW(decode_record(with_data(cat({{0x81, 0xA1, 'a'}, nested_arrays(63)}))));
}

TEST(SessionRecord, EncoderRefusesWhatCouldNotBeReadBack) {
    // Inside the data map, 63 nested arrays are the most that is accepted.
    json deep = json::array();
    for (int i = 1; i < 63; ++i) deep = json::array({deep});
    EXPECT_NO_THROW(decode_record(encode_record(Record{Id{}, json{{"k", deep}}, Time{}})));
    deep = json::array({deep});
    const json binary = json::binary({1, 2, 3});
    const json not_utf8 = std::string("\xC3\x28");
    for (const json& data : {json::array(), json(nullptr), json{{"k", binary}}, json{{"k", deep}},
                             json{{"k", not_utf8}}, json{{not_utf8.get<std::string>(), 1}}}) {
        EXPECT_THROW(encode_record(Record{Id{}, data, Time{}}), RecordError) << data.type_name();
    }
}

}  // namespace
