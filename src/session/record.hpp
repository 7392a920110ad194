// The stored form of a session: a MessagePack array of three elements,
//   1. the id as bin 8 with 16 bytes, big-endian;
//   2. the data map: string keys, JSON-like values;
//   3. the expiry in UTC as nine integers: year, day of the year, hour,
//      minute, second, nanosecond, and the UTC offset as hours, minutes,
//      seconds (always written as 0, 0, 0).
// Every integer is written in its smallest MessagePack form and every
// fractional number as float 64, so the bytes are fully determined by the
// record. The encoder is our own: general-purpose MessagePack writers pick
// float 32 when a value fits, which would change the bytes. The decoder is
// the json library's reader with checks of the record's shape.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/id.hpp"

namespace tarnwick::session {

class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Record {
    Id id;
    nlohmann::json data = nlohmann::json::object();
    std::chrono::sys_time<std::chrono::nanoseconds> expiry;
};

// Containers in the data map may nest this deep (the map itself is level 1);
// deeper records are refused both ways so that whatever is stored can be read.
inline constexpr int max_record_depth = 64;

// Throws RecordError when `data` is not an object, holds a value that is not
// JSON-like (binary), a string that is not UTF-8, or nests too deeply.
std::vector<std::uint8_t> encode_record(const Record& record);

// Reads any bytes: throws RecordError unless they are exactly one record.
// Integers may use any MessagePack width, numbers may be float 32 or 64, and
// a non-zero UTC offset is folded into the UTC expiry.
Record decode_record(std::span<const std::uint8_t> bytes);

// A stored integer as a signed 64-bit value; nullopt for a value of another
// type or an unsigned one beyond the signed range.
std::optional<std::int64_t> to_i64(const nlohmann::json& value);

// Whole seconds since the Unix epoch, rounded down (the table's expiry column).
std::int64_t unix_seconds(std::chrono::sys_time<std::chrono::nanoseconds> t);

}  // namespace tarnwick::session
