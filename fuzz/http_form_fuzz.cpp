// URL-encoded form bodies, query strings and path parameters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/form.hpp"
#include "http/path.hpp"
#include "http/response.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::http;
    using tarnwick::util::is_utf8;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static constexpr FieldSpec fields[] = {{"customer_name", true}, {"customer_phone", false}, {"status", false}};
    for_each_pair(text, [](RawPair pair) {
        // Decoding must always give UTF-8, and pairs are views into the text.
        if (!is_utf8(decode_form_component(pair.key)) || !is_utf8(decode_form_component(pair.value))) __builtin_trap();
    });
    try {
        auto values = decode_fields(text, fields);
        if (!values["customer_name"]) __builtin_trap();
    } catch (const Rejection& r) {
        if (r.response().result() != Status::unprocessable_entity) __builtin_trap();
    }
    std::string decoded = tarnwick::util::percent_decode(text);
    if (decoded.size() > text.size()) __builtin_trap();
    (void)tarnwick::util::utf8_lossy(decoded);
    (void)parse_i64(decoded);
    return 0;
}
