#include "app/config.hpp"

#include <cstdlib>

#include "util/text.hpp"

namespace tarnwick::app {

namespace {

std::optional<std::string> read_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    if (!util::is_utf8(text)) return std::nullopt;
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
    config.shop_name = read_var("SHOP_NAME", default_shop_name);
    return config;
}

}  // namespace tarnwick::app
