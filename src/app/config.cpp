#include "app/config.hpp"

#include <cstdlib>

namespace tarnwick::app {

namespace {

std::optional<std::string> read_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return std::string(text);
}

std::string read_var(const char* name, std::string_view fallback) {
    auto value = read_var(name);
    return value ? std::move(*value) : std::string(fallback);
}

}  // namespace

Config read_config() {
    Config config;
    config.database_url = read_var("DATABASE_URL", default_database_url);
    config.upload_dir = read_var("UPLOAD_DIR", default_upload_dir);
    config.bind_addr = read_var("BIND_ADDR", default_bind_addr);
    config.admin_email = read_var("ADMIN_EMAIL", default_admin_email);
    config.admin_password = read_var("ADMIN_PASSWORD");
    return config;
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;       // overlong
            else if (b == 0xED) hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;       // overlong
            else if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            return false;  // continuation byte, C0/C1 overlong lead, or F5..FF
        }
        if (static_cast<std::size_t>(end - p) < len) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t i = 2; i < len; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += len;
    }
    return true;
}

}  // namespace tarnwick::app
