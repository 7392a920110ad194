#include "app/config.hpp"

#include <cstdlib>
#include <stdexcept>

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

[[noreturn]] void refuse(const char* name, std::string_view value, std::string_view expected) {
    throw std::runtime_error(std::string(name) + " must be " + std::string(expected) + ", not " +
                             util::quote_for_log(value, 64));
}

std::uint64_t read_size(const char* name, std::uint64_t fallback) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return fallback;
    constexpr std::string_view expected =
        "a size from 1 byte to 1G: a byte count, or a number with a K, M or G suffix (powers of 1024)";
    auto value = util::parse_byte_size(raw);
    if (!value || *value == 0 || *value > largest_upload_bytes) refuse(name, raw, expected);
    return *value;
}

std::size_t read_count(const char* name, std::size_t fallback, std::size_t largest) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return fallback;
    // Digits only: a suffix would be a size, not a count.
    auto value = util::parse_digits(raw);
    if (!value || *value == 0 || *value > largest) {
        refuse(name, raw, "a whole number from 1 to " + std::to_string(largest));
    }
    return static_cast<std::size_t>(*value);
}

std::optional<std::size_t> read_count(const char* name, std::size_t largest) {
    if (std::getenv(name) == nullptr) return std::nullopt;
    return read_count(name, 0, largest);
}

http::TrustedProxies read_trusted_proxies(const char* name, const http::TrustedProxies& fallback) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return fallback;
    try {
        return http::TrustedProxies::parse(raw);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string(name) + ": " + e.what());
    }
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
    config.max_upload_bytes = read_size("MAX_UPLOAD_BYTES", config.max_upload_bytes);
    config.max_upload_parts = read_count("MAX_UPLOAD_PARTS", config.max_upload_parts, largest_upload_parts);
    config.worker_threads = read_count("WORKER_THREADS", largest_worker_threads);
    config.trusted_proxies = read_trusted_proxies("TRUSTED_PROXIES", config.trusted_proxies);
    return config;
}

}  // namespace tarnwick::app
