// URL-encoded forms: reading the body under the size cap, decoding pairs,
// and mapping them onto declared fields with the usual rejections.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"

namespace tarnwick::http {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded decoding ("+" as blank, %XX, lossy UTF-8).
FormPairs parse_urlencoded(std::string_view text);

// The whole body, or 413 "Failed to buffer the request body: length limit exceeded";
// 400 when the body cannot be read (bad chunked framing, connection failure).
boost::asio::awaitable<std::string> read_body(Request& req, std::size_t limit = kBodyLimit);

// 415 unless the Content-Type is application/x-www-form-urlencoded; then the
// decoded pairs of the body.
boost::asio::awaitable<FormPairs> read_form(Request& req);

struct FieldSpec {
    std::string_view name;
    bool required;
};

// Values in the order of `fields` (nullopt when absent). A declared field
// given twice: 422 "duplicate field `x`"; then the first missing required
// field: 422 "missing field `x`". Undeclared fields are ignored.
std::vector<std::optional<std::string>> decode_fields(FormPairs pairs, std::span<const FieldSpec> fields,
                                                      std::string_view what = "form body");

}  // namespace tarnwick::http
