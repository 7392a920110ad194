// Work on a whole database file for the operator: a consistent copy while
// the server writes, and SQLite's own checks of the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.hpp"

namespace tarnwick::db {

// Copies the database of `source` into the new file `target` with SQLite's
// online backup, in one pass under a read lock: the copy is the database as
// it was at one moment, whatever others write meanwhile. A writer holding
// the file is waited for up to `busy_wait`. Throws DbError.
void online_backup(Connection& source, const std::filesystem::path& target, std::chrono::milliseconds busy_wait);

// The file of the connection's main database (absolute).
std::filesystem::path database_file(Connection& conn);

// What "PRAGMA integrity_check" finds; empty when the file is sound.
std::vector<std::string> integrity_problems(Connection& conn);

// A row whose reference names no row ("PRAGMA foreign_key_check").
struct ForeignKeyFault {
    std::string table;
    std::int64_t rowid = 0;
    std::string parent;
};
std::vector<ForeignKeyFault> foreign_key_faults(Connection& conn);

// Whether the database takes a write now: a write transaction begins
// (waiting at most `busy_wait` for another writer), changes one page and
// is rolled back, so nothing changes. A read-only file, folder or mount,
// or a full disk, shows here rather than at the first real write. Throws
// DbError with SQLite's reason.
void probe_write(Connection& conn, std::chrono::milliseconds busy_wait);

}  // namespace tarnwick::db
