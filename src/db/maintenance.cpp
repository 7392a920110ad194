#include "db/maintenance.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <thread>

namespace tarnwick::db {

void online_backup(Connection& source, const std::filesystem::path& target, std::chrono::milliseconds busy_wait) {
    ConnectOptions options;
    options.filename = target.string();
    options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    options.busy_timeout = busy_wait;
    Connection copy(options);
    sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
    if (backup == nullptr) throw_error(copy.handle(), sqlite3_errcode(copy.handle()));
    const auto deadline = std::chrono::steady_clock::now() + busy_wait;
    int rc = SQLITE_OK;
    for (;;) {
        // All pages in one step: a step that stopped half-way would restart
        // after every write of the server and might never end.
        rc = sqlite3_backup_step(backup, -1);
        if (!is_busy(rc)) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw DbError(std::string("backup failed: ") + sqlite3_errstr(rc), rc);
    if (finished != SQLITE_OK) throw_error(copy.handle(), finished);
    // The pages came with the source's WAL mark, which would make every
    // reader of the copy create a log and an index beside it. In rollback
    // mode it is one file that opens anywhere, read-only too; the server
    // switches it back to WAL when it starts on it.
    copy.exec("PRAGMA journal_mode = DELETE");
}

Checkpoint checkpoint_wal(Connection& conn) {
    if (conn.journal_mode() != "wal" || conn.read_only()) return {};
    auto st = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!st->step()) return {};
    return {st->get_int64(0) == 0, st->get_int64(1), st->get_int64(2)};
}

std::filesystem::path database_file(Connection& conn) {
    const char* name = sqlite3_db_filename(conn.handle(), "main");
    return name != nullptr ? std::filesystem::path(name) : std::filesystem::path();
}

std::vector<std::string> integrity_problems(Connection& conn) {
    std::vector<std::string> found;
    auto st = conn.prepare("PRAGMA integrity_check");
    while (st->step()) found.push_back(st->get_text(0));
    if (found.size() == 1 && found.front() == "ok") found.clear();
    return found;
}

std::vector<ForeignKeyFault> foreign_key_faults(Connection& conn) {
    std::vector<ForeignKeyFault> found;
    auto st = conn.prepare("PRAGMA foreign_key_check");
    while (st->step()) {
        found.push_back({st->text("table"), st->is_null(1) ? 0 : st->get_int64(1), st->text("parent")});
    }
    return found;
}

void probe_write(Connection& conn, std::chrono::milliseconds busy_wait) {
    // A connection that SQLite could open only for reading would refuse
    // the write anyway; its own message says so.
    if (sqlite3_db_readonly(conn.handle(), "main") == 1) {
        throw DbError(sqlite3_errstr(SQLITE_READONLY), SQLITE_READONLY);
    }
    struct Wait {
        Connection& conn;
        ~Wait() { sqlite3_busy_timeout(conn.handle(), static_cast<int>(conn.busy_timeout().count())); }
    } restore{conn};
    sqlite3_busy_timeout(conn.handle(), static_cast<int>(busy_wait.count()));
    conn.exec("BEGIN IMMEDIATE");
    try {
        // Setting the header's user version to what it is dirties the first
        // page: the rollback journal has to be made, which a read-only
        // folder or a full disk refuses.
        std::int64_t version = 0;
        {
            auto st = conn.prepare("PRAGMA user_version");
            if (st->step()) version = st->get_int64(0);
        }
        conn.exec(fmt::format("PRAGMA user_version = {}", version));
    } catch (...) {
        try {
            conn.exec("ROLLBACK");
        } catch (const DbError&) {
        }
        throw;
    }
    conn.exec("ROLLBACK");
}

}  // namespace tarnwick::db
