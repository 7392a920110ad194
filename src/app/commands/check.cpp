// tarnwick check [--prune-files] [--prune-sessions] [--thumbnails]: what is
// wrong with the database and the upload folder, and tidying what is left
// over.
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

#include "app/commands/common.hpp"
#include "db/maintenance.hpp"
#include "db/migrations.hpp"
#include "db/url.hpp"
#include "models/order.hpp"
#include "session/store.hpp"
#include "storage/listing.hpp"
#include "web/readiness.hpp"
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

// A warning when users other than the owner and its group may use `path` at
// all. Only reported: the operator may share it on purpose, and a mode
// changed behind their back would be a surprise of its own.
void warn_if_open_to_others(const fs::path& path, std::string_view holds, std::string_view private_mode) {
    std::error_code ec;
    const fs::perms perms = fs::status(path, ec).permissions();
    if (ec || (perms & fs::perms::others_all) == fs::perms::none) return;
    fmt::print("  warning: other users of this machine can open it (mode {:04o}); it holds {}: chmod {} {}\n",
               static_cast<unsigned>(perms & fs::perms::mask), holds, private_mode, path.string());
}

std::string version_list(const std::vector<std::int64_t>& versions) {
    std::string text;
    for (auto v : versions) text += (text.empty() ? "" : ", ") + std::to_string(v);
    return text;
}

// One ledger against the migrations of this binary; true when the server
// would refuse to start on it.
bool check_ledger(db::Connection& conn, std::string_view title, const db::Ledger& ledger,
                  std::span<const db::Migration> list) {
    const db::LedgerState state = db::inspect_ledger(conn, ledger, list);
    if (state.refusal) {
        fmt::print("  {}: the server refuses to start on them\n    {}\n", title, *state.refusal);
        return true;
    }
    fmt::print("  {}: {} applied{}{}\n", title, state.applied,
               state.pending.empty() ? ""
                                     : fmt::format(", {} not yet (the server applies them when it starts)",
                                                   version_list(state.pending)),
               state.newer.empty() ? ""
                                   : fmt::format(", {} of a newer release (their tables are left alone)",
                                                 version_list(state.newer)));
    return false;
}

// What check found, by what the operator has to do about it.
struct Findings {
    bool damaged = false;       // the file itself: restore a backup
    bool ledger = false;        // the server would refuse to start on it
    std::string unwritable;     // why the database takes no write
    std::string folder_fault;   // why the upload folder takes no file
};

// SQLite's checks of the file, what the ledgers say, and whether it takes a
// write.
void check_database(db::Pool& pool, Findings& found) {
    db::Lease lease = pool.acquire();
    const fs::path file = db::database_file(*lease);
    fmt::print("Database {}\n", file.string());
    // Its journal files take the database's mode.
    if (!file.empty()) warn_if_open_to_others(file, "password hashes and the session ids of signed-in users", "600");
    fmt::print("  journal mode: {}\n", lease->journal_mode());
    auto problems = db::integrity_problems(*lease);
    fmt::print("  integrity: {}\n", problems.empty() ? "ok" : count_text(problems.size(), "problem", "problems"));
    list_some(problems, [](const std::string& p) { return p; });
    auto faults = db::foreign_key_faults(*lease);
    fmt::print("  foreign keys: {}\n",
               faults.empty() ? "ok" : count_text(faults.size(), "row names a missing row", "rows name missing rows"));
    list_some(faults, [](const db::ForeignKeyFault& f) {
        return fmt::format("{} row {} names a missing row of {}", f.table, f.rowid, f.parent);
    });
    found.damaged = !problems.empty() || !faults.empty();
    found.ledger = check_ledger(*lease, "migrations", db::kSchemaLedger, db::migrations());
    found.ledger |= check_ledger(*lease, "extension migrations", db::kExtensionLedger, db::extension_migrations());
    try {
        db::probe_write(*lease, lease->busy_timeout());
        fmt::print("  writable: yes\n");
    } catch (const db::DbError& e) {
        // The server writing for longer than the wait says nothing of the file.
        if (db::is_busy(e)) {
            fmt::print("  writable: not known, the database stayed locked ({})\n", e.what());
        } else {
            found.unwritable = e.what();
            fmt::print("  writable: no, {}\n", found.unwritable);
        }
    }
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

// Rows whose file is missing, files no row names (a thumbnail counts as
// named with its upload), and whether the folder takes a new file.
void check_files(db::Pool& pool, const fs::path& folder, bool prune, bool thumbnails, Findings& found) {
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
    warn_if_open_to_others(folder, "the customers' files", "700");
    list_some(stray, [](const FolderFile& f) {
        return fmt::format("{}  {}, modified {}", f.name, size_text(f.size), utc_text(f.modified));
    });
    if (prune) prune_files(folder, stray);
    found.folder_fault = web::Readiness::folder_fault(folder.string());
    fmt::print("  takes a file: {}\n", found.folder_fault.empty() ? "yes" : "no, " + found.folder_fault);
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
    Findings found;
    // A database that cannot even be read has a fault as well.
    try {
        check_database(*pool, found);
        check_files(*pool, config.upload_dir, has_option(parsed, "--prune-files"), has_option(parsed, "--thumbnails"),
                    found);
        check_sessions(pool, has_option(parsed, "--prune-sessions"));
    } catch (const db::DbError& e) {
        // A database busy for longer than the wait is no fault of the file.
        if (db::is_busy(e)) throw;
        fmt::print("  cannot read the database: {}\n", e.what());
        found.damaged = true;
    }
    if (found.damaged) fmt::print("The database has a fault: restore it from a backup (see the handbook).\n");
    if (found.ledger) fmt::print("The server refuses to start on this database: see its migrations above.\n");
    if (!found.unwritable.empty()) {
        const bool asked = db::parse_database_url(config.database_url).read_only;
        fmt::print("The database cannot be written, so nobody can sign in and nothing can be saved: {}.\n",
                   asked ? "DATABASE_URL asks for a read-only database (mode=ro or immutable)"
                         : "make the file and its folder writable for the server's user, on a writable file "
                           "system with room");
    }
    if (!found.folder_fault.empty()) {
        fmt::print("The upload folder cannot take a file, so uploads fail: make it writable for the server's user, "
                   "on a file system with room.\n");
    }
    const bool fault = found.damaged || found.ledger || !found.unwritable.empty() || !found.folder_fault.empty();
    if (!fault) fmt::print("No fault in the database.\n");
    return fault ? 1 : 0;
}

}  // namespace

const Command check{
    "check",
    "check [--prune-files] [--prune-sessions] [--thumbnails]",
    "check the database and the upload folder",
    "Checks, while the server runs:\n"
    "  - the database file, with SQLite's integrity and foreign-key checks;\n"
    "  - the migration ledgers against the migrations of this binary;\n"
    "  - attachment rows whose file is missing from the upload folder;\n"
    "  - photos (JPEG, PNG, WebP, HEIC, AVIF) without their thumbnail: not made\n"
    "    yet, or not to be made (over the size limits, or damaged);\n"
    "  - files in the upload folder that no attachment row names, with their\n"
    "    sizes (a file being uploaded right now has no row yet; the thumbnails\n"
    "    of a deleted order's photos stay with them);\n"
    "  - expired sessions (never used again, only kept);\n"
    "  - whether other users of the machine can open the database file or\n"
    "    the upload folder (a warning with the chmod that ends it);\n"
    "  - whether the database takes a write and the upload folder a new file\n"
    "    (a write transaction begun and rolled back, a test file made and removed).\n"
    "\n"
    "  --prune-files     remove the files no row names that are older than one hour\n"
    "  --prune-sessions  remove the expired sessions\n"
    "  --thumbnails      make the missing thumbnails, saying why any cannot be made\n"
    "\n"
    "Exit status 1 when the database itself has a fault, when the server would\n"
    "refuse to start on it, or when the database or the upload folder cannot be\n"
    "written; 0 otherwise (missing or stray files alone, and after warnings).\n",
    run,
};

}  // namespace tarnwick::app::commands
