#include "app/commands/common.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <fmt/format.h>

#include "app/startup_checks.hpp"
#include "db/url.hpp"
#include "util/text.hpp"

namespace tarnwick::app::commands {

ParsedArgs parse_args(Args args, std::initializer_list<std::string_view> known, std::size_t operands) {
    ParsedArgs parsed;
    bool options_end = false;
    for (std::string_view arg : args) {
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && arg.size() > 1 && arg.front() == '-') {
            if (std::find(known.begin(), known.end(), arg) == known.end()) {
                throw UsageError(fmt::format("unknown option {}", arg));
            }
            parsed.options.push_back(arg);
        } else {
            parsed.operands.push_back(arg);
        }
    }
    if (parsed.operands.size() < operands) throw UsageError("missing argument");
    if (parsed.operands.size() > operands) throw UsageError(fmt::format("unexpected argument {}", parsed.operands[operands]));
    return parsed;
}

bool has_option(const ParsedArgs& parsed, std::string_view option) {
    return std::find(parsed.options.begin(), parsed.options.end(), option) != parsed.options.end();
}

db::PoolPtr open_database(const Config& config) {
    db::ConnectOptions connect = db::parse_database_url(config.database_url);
    connect.flags &= ~SQLITE_OPEN_CREATE;
    std::error_code ec;
    if (!connect.path.empty() && !std::filesystem::exists(connect.path, ec) && !ec) {
        throw std::runtime_error(fmt::format(
            "no database at {} \xE2\x80\x94 run the command in the data folder or set DATABASE_URL",
            database_name(connect, config.database_url)));
    }
    db::PoolOptions options;
    options.max_connections = 2;
    return app::open_database(connect, config.database_url, options);
}

std::string size_text(std::uintmax_t bytes) {
    if (bytes < 1024 * 1024) return fmt::format("{} bytes", bytes);
    return fmt::format("{} ({} bytes)", util::format_byte_size(bytes), bytes);
}

std::string count_text(std::uintmax_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace tarnwick::app::commands
