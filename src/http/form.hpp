// URL-encoded forms: reading the body under the size cap, walking the pairs,
// and keeping the declared fields with the usual rejections.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

namespace tarnwick::http {

// One pair of an application/x-www-form-urlencoded text, still encoded.
struct RawPair {
    std::string_view key;
    std::string_view value;
};

// Calls f(RawPair) for each pair of `text` in order; empty pieces ("a&&b")
// are skipped and nothing is decoded or copied.
template <class F>
void for_each_pair(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        f(RawPair{piece.substr(0, eq), eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1)});
    }
}

// A key or value as a form means it: "+" is a blank, %XX a byte, and the
// bytes are read as UTF-8 with ill-formed pieces replaced by U+FFFD.
std::string decode_form_component(std::string_view raw);

struct FieldSpec {
    std::string_view name;
    bool required;
};

// Where the pairs came from; it decides the wording and status of a rejection.
enum class FormSource {
    body,   // 422 "Failed to deserialize form body: ..."
    query,  // 400 "Failed to deserialize query string: ..."
};

// The decoded values of a form's declared fields, read by name.
class FormFields {
public:
    FormFields() = default;
    explicit FormFields(std::span<const FieldSpec> specs) : specs_(specs), values_(specs.size()) {}

    // The value of a declared field; nullopt when it was not posted.
    const std::optional<std::string>& operator[](std::string_view name) const { return values_[index(name)]; }
    std::optional<std::string> take(std::string_view name) { return std::move(values_[index(name)]); }
    // A required field: decoding refused the form if it was missing.
    std::string take_required(std::string_view name);

    std::optional<std::string>& slot(std::size_t i) { return values_[i]; }

private:
    std::size_t index(std::string_view name) const;

    std::span<const FieldSpec> specs_;
    std::vector<std::optional<std::string>> values_;
};

// Walks `text` once and keeps only the declared fields (others cost no
// memory). A declared field given twice: "duplicate field `x`"; then the
// first missing required field in declaration order: "missing field `x`".
FormFields decode_fields(std::string_view text, std::span<const FieldSpec> fields,
                         FormSource source = FormSource::body);

// The whole body, its bytes counted in `memory` (a share of the request's
// body budget); 413 "Failed to buffer the request body: length limit
// exceeded" over `limit`, 400 when the body cannot be read (bad chunked
// framing, connection failure).
boost::asio::awaitable<std::string> read_body(Request& req, std::size_t limit, BodyMemory& memory);

// 415 unless the Content-Type is application/x-www-form-urlencoded; then the
// declared fields of the body.
boost::asio::awaitable<FormFields> read_form(Request& req, std::span<const FieldSpec> fields);

}  // namespace tarnwick::http
