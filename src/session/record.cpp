#include "session/record.hpp"

#include <algorithm>
#include <bit>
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

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

    std::size_t remaining() const { return in_.size() - pos_; }
    bool at_end() const { return pos_ == in_.size(); }

    std::uint8_t byte() {
        need(1);
        return in_[pos_++];
    }

    template <typename T>
    T big_endian() {
        need(sizeof(T));
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | in_[pos_++]);
        return v;
    }

    std::span<const std::uint8_t> take(std::size_t n) {
        need(n);
        auto part = in_.subspan(pos_, n);
        pos_ += n;
        return part;
    }

    // Any MessagePack integer that fits a signed 64-bit value.
    std::int64_t int64() {
        const std::uint8_t m = byte();
        if (m <= 0x7F) return m;
        if (m >= 0xE0) return static_cast<std::int8_t>(m);
        switch (m) {
            case 0xCC: return big_endian<std::uint8_t>();
            case 0xCD: return big_endian<std::uint16_t>();
            case 0xCE: return big_endian<std::uint32_t>();
            case 0xCF: {
                const auto u = big_endian<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    throw RecordError("session record: integer out of range");
                }
                return static_cast<std::int64_t>(u);
            }
            case 0xD0: return static_cast<std::int8_t>(big_endian<std::uint8_t>());
            case 0xD1: return static_cast<std::int16_t>(big_endian<std::uint16_t>());
            case 0xD2: return static_cast<std::int32_t>(big_endian<std::uint32_t>());
            case 0xD3: return static_cast<std::int64_t>(big_endian<std::uint64_t>());
            default: throw RecordError("session record: integer expected");
        }
    }

    std::size_t array_header() {
        const std::uint8_t m = byte();
        if ((m & 0xF0) == 0x90) return m & 0x0F;
        if (m == 0xDC) return big_endian<std::uint16_t>();
        if (m == 0xDD) return big_endian<std::uint32_t>();
        throw RecordError("session record: array expected");
    }

    std::size_t map_header() {
        const std::uint8_t m = byte();
        if ((m & 0xF0) == 0x80) return m & 0x0F;
        if (m == 0xDE) return big_endian<std::uint16_t>();
        if (m == 0xDF) return big_endian<std::uint32_t>();
        throw RecordError("session record: map expected");
    }

    // The body of a str whose marker `m` has been read; nullopt if `m` is no str marker.
    std::optional<std::string> str_body(std::uint8_t m) {
        std::size_t n = 0;
        if ((m & 0xE0) == 0xA0) {
            n = m & 0x1F;
        } else if (m == 0xD9) {
            n = big_endian<std::uint8_t>();
        } else if (m == 0xDA) {
            n = big_endian<std::uint16_t>();
        } else if (m == 0xDB) {
            n = big_endian<std::uint32_t>();
        } else {
            return std::nullopt;
        }
        const auto bytes = take(n);
        std::string s(bytes.begin(), bytes.end());
        if (!util::is_utf8(s)) throw RecordError("session record: string is not UTF-8");
        return s;
    }

    std::string key() {
        auto s = str_body(byte());
        if (!s) throw RecordError("session record: map key is not a string");
        return std::move(*s);
    }

    json map_body(std::size_t n, int depth) {
        if (depth > max_record_depth) throw RecordError("session record: nested too deeply");
        // Every entry takes at least two bytes.
        if (n > remaining() / 2) throw RecordError("session record: truncated");
        json obj = json::object();
        for (std::size_t i = 0; i < n; ++i) {
            std::string k = key();
            if (obj.contains(k)) throw RecordError("session record: duplicate map key");
            obj[std::move(k)] = value(depth + 1);
        }
        return obj;
    }

    json array_body(std::size_t n, int depth) {
        if (depth > max_record_depth) throw RecordError("session record: nested too deeply");
        if (n > remaining()) throw RecordError("session record: truncated");
        json arr = json::array();
        for (std::size_t i = 0; i < n; ++i) arr.push_back(value(depth + 1));
        return arr;
    }

    // One JSON-like value; a container here would have nesting level `depth`.
    json value(int depth) {
        const std::uint8_t m = byte();
        if (m <= 0x7F) return json(std::uint64_t{m});
        if (m >= 0xE0) return json(std::int64_t{static_cast<std::int8_t>(m)});
        if ((m & 0xF0) == 0x80) return map_body(m & 0x0F, depth);
        if ((m & 0xF0) == 0x90) return array_body(m & 0x0F, depth);
        if (auto s = str_body(m)) return json(std::move(*s));
        switch (m) {
            case 0xC0: return json(nullptr);
            case 0xC2: return json(false);
            case 0xC3: return json(true);
            case 0xCA: return json(static_cast<double>(std::bit_cast<float>(big_endian<std::uint32_t>())));
            case 0xCB: return json(std::bit_cast<double>(big_endian<std::uint64_t>()));
            case 0xCC: return json(std::uint64_t{big_endian<std::uint8_t>()});
            case 0xCD: return json(std::uint64_t{big_endian<std::uint16_t>()});
            case 0xCE: return json(std::uint64_t{big_endian<std::uint32_t>()});
            case 0xCF: return json(big_endian<std::uint64_t>());
            case 0xD0: return signed_value(static_cast<std::int8_t>(big_endian<std::uint8_t>()));
            case 0xD1: return signed_value(static_cast<std::int16_t>(big_endian<std::uint16_t>()));
            case 0xD2: return signed_value(static_cast<std::int32_t>(big_endian<std::uint32_t>()));
            case 0xD3: return signed_value(static_cast<std::int64_t>(big_endian<std::uint64_t>()));
            case 0xDC: return array_body(big_endian<std::uint16_t>(), depth);
            case 0xDD: return array_body(big_endian<std::uint32_t>(), depth);
            case 0xDE: return map_body(big_endian<std::uint16_t>(), depth);
            case 0xDF: return map_body(big_endian<std::uint32_t>(), depth);
            default: break;  // bin, ext and the unused marker 0xC1
        }
        throw RecordError("session record: unsupported value");
    }

private:
    // Non-negative values read the same whichever width wrote them.
    static json signed_value(std::int64_t v) {
        return v >= 0 ? json(static_cast<std::uint64_t>(v)) : json(v);
    }

    void need(std::size_t n) const {
        if (n > remaining()) throw RecordError("session record: truncated");
    }

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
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

chr::sys_time<chr::nanoseconds> read_expiry(Reader& r) {
    if (r.array_header() != 9) throw RecordError("session record: expiry must have nine fields");
    const auto year = checked(r.int64(), -9999, 9999);
    const auto ordinal = r.int64();
    const auto hour = checked(r.int64(), 0, 23);
    const auto minute = checked(r.int64(), 0, 59);
    const auto second = checked(r.int64(), 0, 59);
    const auto nanosecond = checked(r.int64(), 0, 999'999'999);
    const auto off_h = checked(r.int64(), -25, 25);
    const auto off_m = checked(r.int64(), -59, 59);
    const auto off_s = checked(r.int64(), -59, 59);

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
    Reader r(bytes);
    if (r.array_header() != 3) throw RecordError("session record: array of three expected");

    Record record;
    const std::uint8_t m = r.byte();
    std::size_t n = 0;
    if (m == 0xC4) {
        n = r.big_endian<std::uint8_t>();
    } else if (m == 0xC5) {
        n = r.big_endian<std::uint16_t>();
    } else if (m == 0xC6) {
        n = r.big_endian<std::uint32_t>();
    } else {
        throw RecordError("session record: id must be binary");
    }
    if (n != record.id.le.size()) throw RecordError("session record: id must be 16 bytes");
    const auto id = r.take(n);
    std::reverse_copy(id.begin(), id.end(), record.id.le.begin());

    record.data = r.map_body(r.map_header(), 1);
    record.expiry = read_expiry(r);
    if (!r.at_end()) throw RecordError("session record: trailing bytes");
    return record;
}

std::int64_t unix_seconds(std::chrono::sys_time<std::chrono::nanoseconds> t) {
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

}  // namespace tarnwick::session
