// tarnwick check [--prune-files] [--prune-sessions] [--thumbnails]: what is
// wrong with the database and the upload folder, and tidying what is left
// over.
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

#include "app/commands/common.hpp"
#include "db/maintenance.hpp"
#include "models/order.hpp"
#include "session/store.hpp"
#include "storage/listing.hpp"
#include "storage/names.hpp"
#include "storage/thumbnail.hpp"
#include "storage/thumbnails.hpp"

namespace tarnwick::app::commands {

namespace {

namespace fs = std::filesystem;
using storage::FolderFile;

// An upload writes its file before its row; a file without a row that is
// this old belongs to no upload in progress.
constexpr std::chrono::hours kStrayAge{1};
// Findings listed one by one; beyond this only their number.
constexpr std::size_t kListed = 20;

template <class List, class Line>
void list_some(const List& items, Line line) {
    std::size_t shown = 0;
    for (const auto& item : items) {
        if (shown++ == kListed) {
            fmt::print("    ... and {} more\n", items.size() - kListed);
            break;
        }
        fmt::print("    {}\n", line(item));
    }
}

std::string utc_text(fs::file_time_type when) {
    std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(fs::file_time_type::clock::to_sys(when)));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// SQLite's checks of the file; true when it has a fault.
bool check_database(db::Pool& pool) {
    db::Lease lease = pool.acquire();
    fmt::print("Database {}\n", db::database_file(*lease).string());
    auto problems = db::integrity_problems(*lease);
    fmt::print("  integrity: {}\n", problems.empty() ? "ok" : count_text(problems.size(), "problem", "problems"));
    list_some(problems, [](const std::string& p) { return p; });
    auto faults = db::foreign_key_faults(*lease);
    fmt::print("  foreign keys: {}\n",
               faults.empty() ? "ok" : count_text(faults.size(), "row names a missing row", "rows name missing rows"));
    list_some(faults, [](const db::ForeignKeyFault& f) {
        return fmt::format("{} row {} names a missing row of {}", f.table, f.rowid, f.parent);
    });
    return !problems.empty() || !faults.empty();
}

void prune_files(const fs::path& folder, const std::vector<FolderFile>& stray) {
    const auto now = fs::file_time_type::clock::now();
    std::size_t removed = 0;
    std::uintmax_t bytes = 0;
    for (const auto& file : stray) {
        if (now - file.modified < kStrayAge) continue;
        std::error_code ec;
        fs::remove(folder / file.name, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("cannot remove", folder / file.name, ec);
        }
        ++removed;
        bytes += file.size;
    }
    fmt::print("  removed {} older than one hour, {}\n", count_text(removed, "file", "files"), size_text(bytes));
}

// Photos whose thumbnail is missing (not made yet, refused, or undecodable),
// and with `make` their thumbnails made.
void check_thumbnails(const fs::path& folder, const std::set<std::string>& present,
                      const std::vector<models::order::StoredFile>& rows, bool make) {
    storage::start_image_library();
    std::size_t thumbnails = 0;
    for (const auto& name : present) thumbnails += storage::is_thumbnail_name(name) ? 1 : 0;
    std::vector<models::order::StoredFile> without;
    for (const auto& row : rows) {
        auto thumbnail = storage::thumbnail_name(row.filename);
        if (!thumbnail || present.contains(*thumbnail) || !present.contains(row.filename)) continue;
        if (storage::is_thumbnail_source(folder / row.filename)) without.push_back(row);
    }
    fmt::print("Thumbnails: {}, {} without one\n", thumbnails, count_text(without.size(), "photo", "photos"));
    auto describe = [](const models::order::StoredFile& r) {
        return fmt::format("{} (attachment {} of order {})", r.filename, r.attachment_id, r.order_id);
    };
    if (!make) {
        list_some(without, describe);
        return;
    }
    std::size_t made = 0;
    std::vector<std::string> failures;
    for (const auto& row : without) {
        using Outcome = storage::ThumbnailResult::Outcome;
        auto result = storage::store_thumbnail(folder, row.filename);
        if (result.outcome == Outcome::made) {
            ++made;
        } else if (result.outcome == Outcome::failed) {
            failures.push_back(fmt::format("{}: cannot decode it: {}", describe(row), result.reason));
        } else if (result.outcome == Outcome::refused) {
            failures.push_back(fmt::format("{}: {}", describe(row), result.reason));
        }
    }
    fmt::print("  made {}, {} could not be made\n", count_text(made, "thumbnail", "thumbnails"), failures.size());
    list_some(failures, [](const std::string& f) { return f; });
}

// Rows whose file is missing, and files no row names (a thumbnail counts as
// named with its upload).
void check_files(db::Pool& pool, const fs::path& folder, bool prune, bool thumbnails) {
    // The folder first: a file that is written and given its row while
    // this runs then shows as unnamed, but young, so it is never pruned.
    std::vector<FolderFile> files = storage::folder_files(folder);
    std::vector<models::order::StoredFile> rows = util::run_now(models::order::stored_files(pool));
    std::set<std::string> present, named;
    for (const auto& f : files) present.insert(f.name);
    std::vector<models::order::StoredFile> missing;
    for (const auto& row : rows) {
        named.insert(row.filename);
        if (auto thumbnail = storage::thumbnail_name(row.filename)) named.insert(std::move(*thumbnail));
        // Looked for again: an upload may have added file and row between
        // the two readings.
        if (!present.contains(row.filename) && !fs::exists(folder / row.filename)) missing.push_back(row);
    }
    fmt::print("Attachments: {}, {} without its file\n", count_text(rows.size(), "row", "rows"), missing.size());
    list_some(missing, [](const models::order::StoredFile& r) {
        return fmt::format("{} (attachment {} of order {})", r.filename, r.attachment_id, r.order_id);
    });
    check_thumbnails(folder, present, rows, thumbnails);
    std::vector<FolderFile> stray;
    std::uintmax_t stray_bytes = 0;
    for (const auto& f : files) {
        if (named.contains(f.name)) continue;
        stray.push_back(f);
        stray_bytes += f.size;
    }
    fmt::print("Upload folder {}: {}, {} named by no row ({})\n", folder.string(),
               count_text(files.size(), "file", "files"), stray.size(), size_text(stray_bytes));
    list_some(stray, [](const FolderFile& f) {
        return fmt::format("{}  {}, modified {}", f.name, size_text(f.size), utc_text(f.modified));
    });
    if (prune) prune_files(folder, stray);
}

void check_sessions(const db::PoolPtr& pool, bool prune) {
    session::Store sessions(pool);
    std::int64_t expired = util::run_now(sessions.expired_count());
    fmt::print("Sessions: {} expired\n", expired);
    if (!prune) return;
    std::int64_t removed = util::run_now(sessions.remove_expired());
    fmt::print("  removed {}\n", count_text(removed, "expired session", "expired sessions"));
}

int run(Args args) {
    ParsedArgs parsed = parse_args(args, {"--prune-files", "--prune-sessions", "--thumbnails"}, 0);
    Config config = read_config();
    db::PoolPtr pool = open_database(config);
    bool fault = false;
    // A database that cannot even be read has a fault as well.
    try {
        fault = check_database(*pool);
        check_files(*pool, config.upload_dir, has_option(parsed, "--prune-files"), has_option(parsed, "--thumbnails"));
        check_sessions(pool, has_option(parsed, "--prune-sessions"));
    } catch (const db::DbError& e) {
        // A database busy for longer than the wait is no fault of the file.
        const int primary = e.code() & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw;
        fmt::print("  cannot read the database: {}\n", e.what());
        fault = true;
    }
    fmt::print("{}\n", fault ? "The database has a fault: restore it from a backup (see the handbook)."
                             : "No fault in the database.");
    return fault ? 1 : 0;
}

}  // namespace

const Command check{
    "check",
    "check [--prune-files] [--prune-sessions] [--thumbnails]",
    "check the database and the upload folder",
    "Checks, while the server runs:\n"
    "  - the database file, with SQLite's integrity and foreign-key checks;\n"
    "  - attachment rows whose file is missing from the upload folder;\n"
    "  - photos (JPEG, PNG, WebP, HEIC, AVIF) without their thumbnail: not made\n"
    "    yet, or not to be made (over the size limits, or damaged);\n"
    "  - files in the upload folder that no attachment row names, with their\n"
    "    sizes (a file being uploaded right now has no row yet; the thumbnails\n"
    "    of a deleted order's photos stay with them);\n"
    "  - expired sessions (never used again, only kept).\n"
    "\n"
    "  --prune-files     remove the files no row names that are older than one hour\n"
    "  --prune-sessions  remove the expired sessions\n"
    "  --thumbnails      make the missing thumbnails, saying why any cannot be made\n"
    "\n"
    "Exit status 1 when the database itself has a fault, 0 otherwise.\n",
    run,
};

}  // namespace tarnwick::app::commands
