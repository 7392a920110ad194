// The settings of the server, read from the environment at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/client_address.hpp"
#include "util/limits.hpp"

namespace tarnwick::app {

inline constexpr std::string_view default_shop_name = "Tarnwick";

struct Config {
    std::string database_url;
    std::string upload_dir;
    std::string bind_addr;
    std::string admin_email;
    std::optional<std::string> admin_password;
    // The workshop's name on the printed job sheet.
    std::string shop_name{default_shop_name};
    std::uint64_t max_upload_bytes = util::kBodyLimit;  // one upload request's whole body
    std::size_t max_upload_parts = 50;         // files stored from one upload request
    // Threads for serving, hashing and rendering; unset: one per CPU the
    // process may use.
    std::optional<std::size_t> worker_threads;
    // Peers whose X-Forwarded-For or X-Real-IP names the client.
    http::TrustedProxies trusted_proxies = http::TrustedProxies::parse(http::default_trusted_proxies);
};

inline constexpr std::string_view default_database_url = "sqlite://tarnwick.db";
inline constexpr std::string_view default_upload_dir = "./uploads";
inline constexpr std::string_view default_bind_addr = "0.0.0.0:3000";
inline constexpr std::string_view default_admin_email = "admin@tarnwick.local";
inline constexpr std::uint64_t largest_upload_bytes = std::uint64_t{1} << 30;
inline constexpr std::size_t largest_upload_parts = 1000;
inline constexpr std::size_t largest_worker_threads = 256;

// Reads DATABASE_URL, UPLOAD_DIR, BIND_ADDR, ADMIN_EMAIL, ADMIN_PASSWORD and
// SHOP_NAME, once each and in that order. A variable that is absent or not valid UTF-8
// takes its default; an empty value is kept as it is.
//
// Then the upload limits, MAX_UPLOAD_BYTES (a byte count, or with a K, M or
// G suffix; 1 byte to 1G) and MAX_UPLOAD_PARTS (1 to 1000). Absent means the
// default; any other value outside those forms, the empty one included,
// throws std::runtime_error naming the variable, which stops start-up.
// WORKER_THREADS (1 to 256) is read the same way; absent leaves it unset.
//
// Last TRUSTED_PROXIES: addresses and CIDR ranges separated by commas or
// blanks (default "127.0.0.1/32, ::1/128"; empty: no proxy is trusted). An
// entry that is neither throws std::runtime_error naming the variable and
// the entry.
Config read_config();

}  // namespace tarnwick::app
