#include "http/form.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/system/system_error.hpp>

#include "http/path.hpp"
#include "util/text.hpp"
#include "http/response.hpp"

namespace tarnwick::http {

namespace {

// The media type of a Content-Type value, without parameters and blanks.
std::string_view essence(std::string_view value) {
    return util::trim_blanks(value.substr(0, value.find(';')));
}

Response too_large() {
    return text(Status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
}

}  // namespace

FormPairs parse_urlencoded(std::string_view text) {
    FormPairs pairs;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(util::utf8_lossy(util::percent_decode(key, true)),
                           util::utf8_lossy(util::percent_decode(value, true)));
    }
    return pairs;
}

boost::asio::awaitable<std::string> read_body(Request& req, std::size_t limit) {
    auto declared = req.body().content_length();
    if (declared && *declared > limit) throw Rejection(too_large());
    std::string body;
    if (declared) body.reserve(static_cast<std::size_t>(*declared));
    char chunk[16384];
    for (;;) {
        std::size_t n = 0;
        try {
            n = co_await req.body().read_some(chunk, sizeof chunk);
        } catch (const boost::system::system_error&) {
            // Broken framing or a connection that failed mid-body: the
            // client's fault, and the connection is not reused.
            throw Rejection(text(Status::bad_request,
                                 "Failed to buffer the request body: error reading a body from connection"));
        }
        if (n == 0) break;
        if (body.size() + n > limit) throw Rejection(too_large());
        body.append(chunk, n);
    }
    co_return body;
}

boost::asio::awaitable<FormPairs> read_form(Request& req) {
    if (!util::iequals(essence(req.header(boost::beast::http::field::content_type)),
                 "application/x-www-form-urlencoded")) {
        throw Rejection(text(Status::unsupported_media_type,
                             "Form requests must have `Content-Type: application/x-www-form-urlencoded`"));
    }
    std::string body = co_await read_body(req);
    co_return parse_urlencoded(body);
}

std::vector<std::optional<std::string>> decode_fields(FormPairs pairs, std::span<const FieldSpec> fields,
                                                      std::string_view what) {
    std::vector<std::optional<std::string>> values(fields.size());
    auto reject = [&](std::string_view kind, std::string_view name) {
        std::string message = "Failed to deserialize " + std::string(what) + ": " + std::string(kind) + " field `" +
                              std::string(name) + "`";
        auto status = what == "form body" ? Status::unprocessable_entity : Status::bad_request;
        return Rejection(text(status, std::move(message)));
    };
    for (auto& [key, value] : pairs) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != key) continue;
            if (values[i]) throw reject("duplicate", key);
            values[i] = std::move(value);
            break;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !values[i]) throw reject("missing", fields[i].name);
    }
    return values;
}

}  // namespace tarnwick::http
