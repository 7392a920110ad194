#include "session/record.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "util/text.hpp"

namespace tarnwick::session {
namespace {

using nlohmann::json;
namespace chr = std::chrono;

// --- writing -----------------------------------------------------------------

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void byte(std::uint8_t b) { out_.push_back(b); }

    template <typename T>
    void big_endian(T v) {
        for (int shift = static_cast<int>(sizeof(T) - 1) * 8; shift >= 0; shift -= 8) {
            out_.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }

    void uint(std::uint64_t v) {
        if (v <= 0x7F) {
            byte(static_cast<std::uint8_t>(v));
        } else if (v <= 0xFF) {
            byte(0xCC);
            big_endian(static_cast<std::uint8_t>(v));
        } else if (v <= 0xFFFF) {
            byte(0xCD);
            big_endian(static_cast<std::uint16_t>(v));
        } else if (v <= 0xFFFFFFFF) {
            byte(0xCE);
            big_endian(static_cast<std::uint32_t>(v));
        } else {
            byte(0xCF);
            big_endian(v);
        }
    }

    void sint(std::int64_t v) {
        if (v >= 0) {
            uint(static_cast<std::uint64_t>(v));
        } else if (v >= -32) {
            byte(static_cast<std::uint8_t>(v));  // negative fixint 0xE0..0xFF
        } else if (v >= std::numeric_limits<std::int8_t>::min()) {
            byte(0xD0);
            big_endian(static_cast<std::uint8_t>(v));
        } else if (v >= std::numeric_limits<std::int16_t>::min()) {
            byte(0xD1);
            big_endian(static_cast<std::uint16_t>(v));
        } else if (v >= std::numeric_limits<std::int32_t>::min()) {
            byte(0xD2);
            big_endian(static_cast<std::uint32_t>(v));
        } else {
            byte(0xD3);
            big_endian(static_cast<std::uint64_t>(v));
        }
    }

    void float64(double d) {
        byte(0xCB);
        big_endian(std::bit_cast<std::uint64_t>(d));
    }

    // A header with a length: the fix form (when `fix_max` allows), then the
    // 8-bit (when `m8` is non-zero), 16-bit and 32-bit forms.
    void header(std::size_t n, std::uint8_t fix, std::size_t fix_max, std::uint8_t m8,
                std::uint8_t m16, std::uint8_t m32) {
        if (n <= fix_max) {
            byte(static_cast<std::uint8_t>(fix | n));
        } else if (m8 != 0 && n <= 0xFF) {
            byte(m8);
            big_endian(static_cast<std::uint8_t>(n));
        } else if (n <= 0xFFFF) {
            byte(m16);
            big_endian(static_cast<std::uint16_t>(n));
        } else if (n <= 0xFFFFFFFF) {
            byte(m32);
            big_endian(static_cast<std::uint32_t>(n));
        } else {
            throw RecordError("session record: value too large");
        }
    }

    void str(std::string_view s) {
        if (!util::is_utf8(s)) throw RecordError("session record: string is not UTF-8");
        header(s.size(), 0xA0, 31, 0xD9, 0xDA, 0xDB);
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void array_header(std::size_t n) { header(n, 0x90, 15, 0, 0xDC, 0xDD); }
    void map_header(std::size_t n) { header(n, 0x80, 15, 0, 0xDE, 0xDF); }

    // `depth` is the nesting level a container here would have.
    void value(const json& v, int depth) {
        switch (v.type()) {
            case json::value_t::null:
                byte(0xC0);
                return;
            case json::value_t::boolean:
                byte(v.get<bool>() ? 0xC3 : 0xC2);
                return;
            case json::value_t::number_unsigned:
                uint(v.get<std::uint64_t>());
                return;
            case json::value_t::number_integer:
                sint(v.get<std::int64_t>());
                return;
            case json::value_t::number_float:
                float64(v.get<double>());
                return;
            case json::value_t::string:
                str(v.get_ref<const std::string&>());
                return;
            case json::value_t::array:
                if (depth > max_record_depth) throw RecordError("session record: nested too deeply");
                array_header(v.size());
                for (const auto& item : v) value(item, depth + 1);
                return;
            case json::value_t::object:
                if (depth > max_record_depth) throw RecordError("session record: nested too deeply");
                map_header(v.size());
                for (const auto& [key, item] : v.items()) {
                    str(key);
                    value(item, depth + 1);
                }
                return;
            case json::value_t::binary:
            case json::value_t::discarded:
                break;
        }
        throw RecordError("session record: value is not JSON-like");
    }

private:
    std::vector<std::uint8_t>& out_;
};

// --- reading -----------------------------------------------------------------

// Builds the record's value tree from the library's MessagePack reader and
// refuses, as the bytes stream by, what a stored record may not hold: binary
// values outside the id, strings that are not UTF-8, duplicate keys, and
// nesting beyond max_record_depth (checked before the reader descends, so a
// crafted record cannot run the stack out).
class RecordBuilder {
public:
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    json root;
    std::string error;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    // Non-negative values read the same whichever width wrote them.
    bool number_integer(json::number_integer_t v) {
        return put(v >= 0 ? json(static_cast<json::number_unsigned_t>(v)) : json(v));
    }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const string_t&) { return put(json(v)); }
    bool string(string_t& v) {
        if (!util::is_utf8(v)) return fail("string is not UTF-8");
        return put(json(std::move(v)));
    }
    bool binary(binary_t& v) {
        // Only the id, the first element of the outer array, is binary.
        const bool id_position = stack_.size() == 1 && stack_.back()->empty();
        if (!id_position || v.has_subtype()) return fail("unsupported value");
        return put(json::binary(std::move(v)));
    }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(string_t& k) {
        if (!util::is_utf8(k)) return fail("string is not UTF-8");
        if (stack_.back()->contains(k)) return fail("duplicate map key");
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return fail("malformed"); }

private:
    bool fail(std::string_view what) {
        if (error.empty()) error = "session record: " + std::string(what);
        return false;
    }
    bool put(json v) {
        if (stack_.empty()) {
            root = std::move(v);
        } else if (stack_.back()->is_object()) {
            (*stack_.back())[std::move(key_)] = std::move(v);
        } else {
            stack_.back()->push_back(std::move(v));
        }
        return true;
    }
    // The outer array is level 0 and the data map level 1.
    bool open(json container) {
        if (stack_.size() > static_cast<std::size_t>(max_record_depth)) return fail("nested too deeply");
        if (stack_.empty()) {
            root = std::move(container);
            stack_.push_back(&root);
            return true;
        }
        json* parent = stack_.back();
        json* child = parent->is_object() ? &((*parent)[std::move(key_)] = std::move(container))
                                          : &parent->emplace_back(std::move(container));
        stack_.push_back(child);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<json*> stack_;
    std::string key_;
};

void write_expiry(Writer& w, chr::sys_time<chr::nanoseconds> t) {
    const auto day = chr::floor<chr::days>(t);
    const chr::year_month_day ymd{day};
    const auto ordinal = (day - chr::sys_days{ymd.year() / chr::January / 1}).count() + 1;
    const auto time_of_day = t - day;  // in [0, 24h)
    const auto h = chr::floor<chr::hours>(time_of_day);
    const auto m = chr::floor<chr::minutes>(time_of_day - h);
    const auto s = chr::floor<chr::seconds>(time_of_day - h - m);
    const auto ns = time_of_day - h - m - s;

    w.array_header(9);
    w.sint(static_cast<int>(ymd.year()));
    w.sint(ordinal);
    w.sint(h.count());
    w.sint(m.count());
    w.sint(s.count());
    w.sint(ns.count());
    w.sint(0);
    w.sint(0);
    w.sint(0);
}

std::int64_t checked(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    if (v < lo || v > hi) throw RecordError("session record: expiry out of range");
    return v;
}

std::int64_t int64(const json& v) {
    if (!v.is_number_integer()) throw RecordError("session record: integer expected");
    auto value = to_i64(v);
    if (!value) throw RecordError("session record: integer out of range");
    return *value;
}

chr::sys_time<chr::nanoseconds> read_expiry(const json& fields) {
    if (!fields.is_array() || fields.size() != 9) throw RecordError("session record: expiry must have nine fields");
    const auto year = checked(int64(fields[0]), -9999, 9999);
    const auto ordinal = int64(fields[1]);
    const auto hour = checked(int64(fields[2]), 0, 23);
    const auto minute = checked(int64(fields[3]), 0, 59);
    const auto second = checked(int64(fields[4]), 0, 59);
    const auto nanosecond = checked(int64(fields[5]), 0, 999'999'999);
    const auto off_h = checked(int64(fields[6]), -25, 25);
    const auto off_m = checked(int64(fields[7]), -59, 59);
    const auto off_s = checked(int64(fields[8]), -59, 59);

    const chr::year y{static_cast<int>(year)};
    checked(ordinal, 1, y.is_leap() ? 366 : 365);
    const bool any_positive = off_h > 0 || off_m > 0 || off_s > 0;
    const bool any_negative = off_h < 0 || off_m < 0 || off_s < 0;
    if (any_positive && any_negative) throw RecordError("session record: inconsistent UTC offset");

    // Local wall time minus the offset gives UTC. All terms are small: a year
    // within +-9999 keeps the seconds far from the 64-bit limits.
    const chr::sys_days first_day{y / chr::January / 1};
    const std::int64_t local = (first_day.time_since_epoch().count() + ordinal - 1) * 86'400 +
                               hour * 3'600 + minute * 60 + second;
    const std::int64_t utc = local - (off_h * 3'600 + off_m * 60 + off_s);

    // sys_time<nanoseconds> spans about 1677..2262; stay inside it.
    constexpr std::int64_t max_seconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    checked(utc, -max_seconds, max_seconds);
    return chr::sys_time<chr::nanoseconds>{chr::seconds{utc} + chr::nanoseconds{nanosecond}};
}

}  // namespace

std::vector<std::uint8_t> encode_record(const Record& record) {
    if (!record.data.is_object()) throw RecordError("session record: data must be a map");
    std::vector<std::uint8_t> out;
    Writer w(out);
    w.array_header(3);
    w.byte(0xC4);
    w.byte(16);
    // The id is a 128-bit integer written big-endian: the cookie's bytes reversed.
    std::reverse_copy(record.id.le.begin(), record.id.le.end(), std::back_inserter(out));
    w.value(record.data, 1);
    write_expiry(w, record.expiry);
    return out;
}

Record decode_record(std::span<const std::uint8_t> bytes) {
    RecordBuilder builder;
    if (!json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::msgpack, true)) {
        throw RecordError(builder.error.empty() ? "session record: malformed" : builder.error);
    }
    const json& top = builder.root;
    if (!top.is_array() || top.size() != 3) throw RecordError("session record: array of three expected");
    if (!top[0].is_binary()) throw RecordError("session record: id must be binary");
    const auto& id = top[0].get_binary();
    Record record;
    if (id.size() != record.id.le.size()) throw RecordError("session record: id must be 16 bytes");
    std::reverse_copy(id.begin(), id.end(), record.id.le.begin());
    if (!top[1].is_object()) throw RecordError("session record: map expected");
    record.data = top[1];
    record.expiry = read_expiry(top[2]);
    return record;
}

std::optional<std::int64_t> to_i64(const json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (!value.is_number_integer()) return std::nullopt;
    return value.get<std::int64_t>();
}

std::int64_t unix_seconds(std::chrono::sys_time<std::chrono::nanoseconds> t) {
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

}  // namespace tarnwick::session
