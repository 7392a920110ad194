#include "http/form.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/system/system_error.hpp>
#include <stdexcept>

#include "http/response.hpp"
#include "util/text.hpp"

namespace tarnwick::http {

namespace {

// The media type of a Content-Type value, without parameters and blanks.
std::string_view essence(std::string_view value) { return util::trim(value.substr(0, value.find(';'))); }

Response too_large() {
    return text(Status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
}

Rejection field_error(FormSource source, std::string_view kind, std::string_view name) {
    const bool body = source == FormSource::body;
    std::string message = body ? "Failed to deserialize form body: " : "Failed to deserialize query string: ";
    message.append(kind).append(" field `").append(name).append("`");
    return Rejection(text(body ? Status::unprocessable_entity : Status::bad_request, std::move(message)));
}

// Whether an encoded key means `name`; decodes only keys that hold escapes.
bool key_is(std::string_view raw, std::string_view name) {
    if (raw.find_first_of("%+") == std::string_view::npos) return raw == name;
    return raw.size() >= name.size() && util::percent_decode(raw, true) == name;
}

}  // namespace

std::string decode_form_component(std::string_view raw) {
    return util::utf8_lossy(util::percent_decode(raw, true));
}

std::size_t FormFields::index(std::string_view name) const {
    for (std::size_t i = 0; i < specs_.size(); ++i) {
        if (specs_[i].name == name) return i;
    }
    // A handler asked for a field its form does not declare: a bug.
    throw std::logic_error("undeclared form field " + std::string(name));
}

std::string FormFields::take_required(std::string_view name) {
    auto value = take(name);
    if (!value) throw std::logic_error("required form field " + std::string(name) + " was not decoded");
    return std::move(*value);
}

FormFields decode_fields(std::string_view text, std::span<const FieldSpec> fields, FormSource source) {
    FormFields out(fields);
    for_each_pair(text, [&](RawPair pair) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!key_is(pair.key, fields[i].name)) continue;
            if (out.slot(i)) throw field_error(source, "duplicate", fields[i].name);
            out.slot(i) = decode_form_component(pair.value);
            break;
        }
    });
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !out.slot(i)) throw field_error(source, "missing", fields[i].name);
    }
    return out;
}

boost::asio::awaitable<std::string> read_body(Request& req, std::size_t limit, BodyMemory& memory) {
    auto declared = req.body().content_length();
    if (declared && *declared > limit) throw Rejection(too_large());
    std::string body;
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
        co_await memory.take(n);
        body.append(chunk, n);
    }
    co_return body;
}

boost::asio::awaitable<FormFields> read_form(Request& req, std::span<const FieldSpec> fields) {
    if (!util::iequals(essence(req.header(boost::beast::http::field::content_type)),
                       "application/x-www-form-urlencoded")) {
        throw Rejection(text(Status::unsupported_media_type,
                             "Form requests must have `Content-Type: application/x-www-form-urlencoded`"));
    }
    BodyMemory memory(req.body_budget());  // held until the body's text is decoded
    std::string body = co_await read_body(req, kBodyLimit, memory);
    co_return decode_fields(body, fields);
}

}  // namespace tarnwick::http
