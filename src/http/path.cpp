#include "http/path.hpp"

#include <charconv>

#include "http/response.hpp"

namespace tarnwick::http {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-8 sequence at s[i]: its length when it is valid, otherwise 0 and,
// in `bad`, the length of the ill-formed piece to replace by one U+FFFD (the
// lead byte and the continuation bytes that could still belong to it).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad = nullptr) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        if (bad) *bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k < n && i + k < s.size(); ++k) {
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b(i + k) < min || b(i + k) > max) break;
    }
    if (k == n) return n;
    if (bad) *bad = k;
    return 0;
}

Response invalid_url(std::string detail) {
    return text(Status::bad_request, "Invalid URL: " + std::move(detail));
}

const PathParam& find(const Request& req, std::string_view name) {
    for (const auto& p : req.params()) {
        if (p.name == name) return p;
    }
    // A handler asked for a parameter its route does not have: a bug.
    throw std::logic_error("no path parameter " + std::string(name));
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_as_space && c == '+' ? ' ' : c);
    }
    return out;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence(bytes, i, &bad);
        if (n == 0) {
            // One replacement character per maximal ill-formed piece.
            out += "\xEF\xBF\xBD";
            i += bad;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string path_text(const Request& req, std::string_view name) {
    const auto& p = find(req, name);
    if (!is_utf8(p.value)) throw Rejection(invalid_url("Invalid UTF-8 in `" + std::string(name) + "`"));
    return p.value;
}

std::int64_t path_i64(const Request& req, std::string_view name) {
    std::string value = path_text(req, name);
    auto n = parse_i64(value);
    if (!n) throw Rejection(invalid_url("Cannot parse `" + value + "` to a `i64`"));
    return *n;
}

std::pair<std::int64_t, std::int64_t> path_i64_pair(const Request& req) {
    const auto& params = req.params();
    if (params.size() != 2) throw std::logic_error("route does not have two path parameters");
    // Every parameter is decoded before any is parsed, so a UTF-8 fault of
    // either wins over a number fault of the first.
    for (const auto& p : params) {
        if (!is_utf8(p.value)) throw Rejection(invalid_url("Invalid UTF-8 in `" + std::string(p.name) + "`"));
    }
    std::int64_t out[2];
    for (std::size_t i = 0; i < 2; ++i) {
        auto n = parse_i64(params[i].value);
        if (!n) {
            throw Rejection(invalid_url("Cannot parse value at index " + std::to_string(i) + " with value `" +
                                        params[i].value + "` to a `i64`"));
        }
        out[i] = *n;
    }
    return {out[0], out[1]};
}

}  // namespace tarnwick::http
