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
// it was at one moment, whatever others write meanwhile, commits still in
// the write-ahead log included. A writer holding the file is waited for up
// to `busy_wait`. The copy is one file in rollback mode. Throws DbError.
void online_backup(Connection& source, const std::filesystem::path& target, std::chrono::milliseconds busy_wait);

// What a checkpoint of the write-ahead log did.
struct Checkpoint {
    bool complete = true;         // the log was copied into the file whole and emptied
    std::int64_t log_frames = 0;  // pages the log held
    std::int64_t copied = 0;      // of those, copied into the database file
};
// Copies every commit in the write-ahead log into the database file and
// truncates the log, waiting up to the busy timeout for a writer; a reader
// still at an older state keeps it from completing. Nothing to do for a
// database not in WAL mode or opened read-only. Throws DbError.
Checkpoint checkpoint_wal(Connection& conn);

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
