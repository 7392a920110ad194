// DATABASE_URL parsing.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "db/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto options = tarnwick::db::parse_database_url(text);
        if (options.filename.rfind("file:", 0) != 0) __builtin_trap();
    } catch (const tarnwick::db::UrlError&) {
    }
    return 0;
}
