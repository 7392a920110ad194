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
    using namespace tarnwick::util;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static constexpr FieldSpec fields[] = {{"customer_name", true}, {"customer_phone", false}, {"status", false}};
    auto pairs = parse_urlencoded(text);
    for (const auto& [k, v] : pairs) {
        if (!is_utf8(k) || !is_utf8(v)) __builtin_trap();  // decoding must always give UTF-8
    }
    try {
        auto values = decode_fields(std::move(pairs), fields);
        if (values.size() != 3 || !values[0]) __builtin_trap();
    } catch (const Rejection&) {
    }
    std::string decoded = percent_decode(text);
    if (decoded.size() > text.size()) __builtin_trap();
    (void)utf8_lossy(decoded);
    (void)parse_i64(decoded);
    return 0;
}
