#include "http/path.hpp"

#include <cstdint>

#include "http/response.hpp"
#include "util/text.hpp"

namespace tarnwick::http {

namespace {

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

std::optional<std::int64_t> parse_i64(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    auto magnitude = util::parse_digits(text);
    // The negative side reaches one further than the positive one.
    const std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (!magnitude || *magnitude > largest) return std::nullopt;
    return static_cast<std::int64_t>(negative ? 0 - *magnitude : *magnitude);
}

std::string path_text(const Request& req, std::string_view name) {
    const auto& p = find(req, name);
    if (!util::is_utf8(p.value)) throw Rejection(invalid_url("Invalid UTF-8 in `" + std::string(name) + "`"));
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
        if (!util::is_utf8(p.value)) throw Rejection(invalid_url("Invalid UTF-8 in `" + std::string(p.name) + "`"));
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
