// The settings of the server, read from the environment at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
};

inline constexpr std::string_view default_database_url = "sqlite://tarnwick.db";
inline constexpr std::string_view default_upload_dir = "./uploads";
inline constexpr std::string_view default_bind_addr = "0.0.0.0:3000";
inline constexpr std::string_view default_admin_email = "admin@tarnwick.local";

// Reads DATABASE_URL, UPLOAD_DIR, BIND_ADDR, ADMIN_EMAIL, ADMIN_PASSWORD and
// SHOP_NAME, once each and in that order. A variable that is absent or not valid UTF-8
// takes its default; an empty value is kept as it is.
Config read_config();

}  // namespace tarnwick::app
