// Path parameters: percent-decoding and the typed reads handlers use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/request.hpp"

namespace tarnwick::http {

// A decimal signed 64-bit integer with an optional sign; nothing else.
std::optional<std::int64_t> parse_i64(std::string_view text);

// The parameter as text; 400 "Invalid URL: Invalid UTF-8 in `name`" otherwise.
std::string path_text(const Request& req, std::string_view name);
// 400 "Invalid URL: Cannot parse `x` to a `i64`" when not an i64.
std::int64_t path_i64(const Request& req, std::string_view name);
// Both parameters of a two-parameter route, in order.
std::pair<std::int64_t, std::int64_t> path_i64_pair(const Request& req);

}  // namespace tarnwick::http
