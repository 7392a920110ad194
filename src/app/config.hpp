// The five settings of the server, read from the environment at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::app {

struct Config {
    std::string database_url;
    std::string upload_dir;
    std::string bind_addr;
    std::string admin_email;
    std::optional<std::string> admin_password;
};

inline constexpr std::string_view default_database_url = "sqlite://tarnwick.db";
inline constexpr std::string_view default_upload_dir = "./uploads";
inline constexpr std::string_view default_bind_addr = "0.0.0.0:3000";
inline constexpr std::string_view default_admin_email = "admin@tarnwick.local";

// Reads DATABASE_URL, UPLOAD_DIR, BIND_ADDR, ADMIN_EMAIL and ADMIN_PASSWORD,
// once each and in that order. A variable that is absent or not valid UTF-8
// takes its default; an empty value is kept as it is.
Config read_config();

}  // namespace tarnwick::app
