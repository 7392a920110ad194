#include "app/commands/common.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <fmt/format.h>

#include "app/startup_checks.hpp"
#include "db/url.hpp"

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

std::vector<FolderFile> folder_files(const std::filesystem::path& folder) {
    std::vector<FolderFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code ec;
        if (entry.symlink_status(ec).type() != std::filesystem::file_type::regular || ec) continue;
        FolderFile file{entry.path().filename().string(), entry.file_size(ec), {}};
        if (!ec) file.modified = entry.last_write_time(ec);
        if (!ec) files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
    return files;
}

std::string size_text(std::uintmax_t bytes) {
    if (bytes < 1024 * 1024) return fmt::format("{} bytes", bytes);
    return fmt::format("{:.1f} MiB ({} bytes)", static_cast<double>(bytes) / (1024.0 * 1024.0), bytes);
}

std::string count_text(std::uintmax_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace tarnwick::app::commands
