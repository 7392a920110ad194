// tarnwick backup DIR: a consistent copy of the database and the upload
// folder, made while the server runs.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <sqlite3.h>

#include "app/commands/common.hpp"
#include "db/maintenance.hpp"
#include "models/order.hpp"
#include "storage/durable.hpp"
#include "storage/listing.hpp"

namespace tarnwick::app::commands {

namespace {

namespace fs = std::filesystem;
using storage::sync_path;

constexpr std::chrono::seconds kBusyWait{5};

// "20250314-093005Z": the backup's name sorts by time.
std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%SZ", &tm);
    return text;
}

struct UploadCopy {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    std::size_t linked = 0;
};

// Every file of the upload folder into `to`: a hard link where the backup
// lies on the same file system (the server never changes a stored file, it
// only adds and removes them), a copy otherwise. A file removed meanwhile is
// skipped.
UploadCopy copy_uploads(const fs::path& from, const fs::path& to) {
    UploadCopy copy;
    bool can_link = true;
    for (const storage::FolderFile& file : storage::folder_files(from)) {
        const fs::path source = from / file.name, target = to / file.name;
        if (can_link && ::link(source.c_str(), target.c_str()) == 0) {
            ++copy.linked;
        } else if (can_link && errno == ENOENT) {
            continue;
        } else {
            // EXDEV (another file system), or one that has no links at all.
            can_link = false;
            std::error_code ec;
            fs::copy_file(source, target, ec);
            if (ec == std::errc::no_such_file_or_directory) continue;
            if (ec) throw fs::filesystem_error("cannot copy", source, target, ec);
            sync_path(target);
        }
        ++copy.files;
        copy.bytes += file.size;
    }
    sync_path(to);
    return copy;
}

struct CopyReport {
    models::order::RecordCounts counts;
    std::size_t rows_without_file = 0;
};

// Opens the copy on its own: it must pass SQLite's integrity check, and its
// attachment rows are held against the files that came along.
CopyReport verify_copy(const fs::path& folder, const fs::path& db_file) {
    db::ConnectOptions options;
    options.filename = db_file.string();
    options.flags = SQLITE_OPEN_READONLY;
    db::PoolPtr copy = db::Pool::open(options);
    {
        db::Lease lease = copy->acquire();
        auto problems = db::integrity_problems(*lease);
        if (!problems.empty()) throw std::runtime_error("the copy fails its integrity check: " + problems.front());
    }
    CopyReport report;
    report.counts = util::run_now(models::order::record_counts(*copy));
    for (const auto& row : util::run_now(models::order::stored_files(*copy))) {
        if (!fs::exists(folder / "uploads" / row.filename)) ++report.rows_without_file;
    }
    return report;
}

// Fills `temp` and prints what it holds; throws on any failure.
void write_backup(db::Pool& live, const Config& config, const fs::path& temp, const fs::path& final_name) {
    const fs::path db_file = temp / "tarnwick.db";
    {
        db::Lease lease = live.acquire();
        db::online_backup(*lease, db_file, kBusyWait);
    }
    fs::create_directory(temp / "uploads");
    UploadCopy uploads = copy_uploads(config.upload_dir, temp / "uploads");
    // The files came after the database, so rows whose file is missing here
    // were deleted meanwhile (or were missing before: see `tarnwick check`).
    CopyReport report = verify_copy(temp, db_file);
    sync_path(temp);
    fs::rename(temp, final_name);
    sync_path(final_name.parent_path());

    fmt::print("Backup written to {}\n", final_name.string());
    fmt::print("  tarnwick.db: {}, integrity ok; {}, {}, {}\n", size_text(fs::file_size(final_name / "tarnwick.db")),
               count_text(report.counts.users, "user", "users"), count_text(report.counts.orders, "order", "orders"),
               count_text(report.counts.attachments, "attachment", "attachments"));
    const char* how = uploads.linked == uploads.files ? "hard links" : uploads.linked == 0 ? "copies" : "links and copies";
    fmt::print("  uploads/: {}, {}{}\n", count_text(uploads.files, "file", "files"), size_text(uploads.bytes),
               uploads.files == 0 ? "" : fmt::format(" ({})", how));
    if (report.rows_without_file != 0) {
        fmt::print("  note: {} without its file (deleted while the backup ran, or missing before)\n",
                   count_text(report.rows_without_file, "attachment row", "attachment rows"));
    }
}

int run(Args args) {
    ParsedArgs parsed = parse_args(args, {}, 1);
    const fs::path dir(parsed.operands[0]);
    Config config = read_config();
    db::PoolPtr pool = open_database(config);
    if (!fs::is_directory(config.upload_dir)) {
        throw std::runtime_error(fmt::format("the upload folder {} does not exist", config.upload_dir));
    }
    fs::create_directories(dir);
    const std::string stamp = utc_stamp();
    const fs::path final_name = dir / ("tarnwick-" + stamp);
    if (fs::exists(final_name)) throw std::runtime_error(fmt::format("{} exists already", final_name.string()));
    // Written under a name of its own and renamed when complete: a backup
    // under its final name is always whole.
    const fs::path temp = dir / fmt::format(".partial-tarnwick-{}-{}", stamp, ::getpid());
    fs::create_directory(temp);
    try {
        write_backup(*pool, config, temp, final_name);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        throw;
    }
    return 0;
}

}  // namespace

const Command backup{
    "backup",
    "backup DIR",
    "copy the database and the upload folder into a new folder in DIR",
    "Makes a backup while the server runs, in a new folder\n"
    "DIR/tarnwick-YYYYMMDD-HHMMSSZ (UTC) holding:\n"
    "  tarnwick.db  a consistent copy of the database, made with SQLite's online\n"
    "               backup (waiting up to 5 s for a write in progress) and\n"
    "               checked with PRAGMA integrity_check;\n"
    "  uploads/     the files of the upload folder: hard links when DIR is on the\n"
    "               same file system, copies otherwise.\n"
    "The folder is written under a temporary name (.partial-tarnwick-...) and\n"
    "renamed when it is complete. DIR is created when missing.\n"
    "\n"
    "tarnwick.db is a single file: every write committed before the backup is in\n"
    "it, also those the server still held in its write-ahead log.\n"
    "\n"
    "To restore: stop the server; move the current tarnwick.db out of the way\n"
    "together with its tarnwick.db-wal, -shm and -journal files (never delete\n"
    "them: the -wal file holds committed writes, and left beside the restored\n"
    "file it would be read into it); put the backup's tarnwick.db and uploads/\n"
    "in place; start the server.\n",
    run,
};

}  // namespace tarnwick::app::commands
