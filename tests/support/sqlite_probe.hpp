// Looking into a database file behind the server's back: a connection of the
// test's own, and every value read as text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace tarnwick::testing {

using Rows = std::vector<std::vector<std::string>>;

// Every row of `sql` on an open handle; each column as text, NULL as "NULL"
// and blobs in lowercase hex. Throws on any error.
Rows query_rows(sqlite3* db, const std::string& sql);

class SqliteProbe {
public:
    // Opens an existing file (it is never created here) with foreign keys on
    // and the same 5 s busy timeout the server uses.
    explicit SqliteProbe(const std::filesystem::path& file);
    ~SqliteProbe();
    SqliteProbe(const SqliteProbe&) = delete;
    SqliteProbe& operator=(const SqliteProbe&) = delete;

    Rows rows(const std::string& sql) const { return query_rows(db_, sql); }
    // The first column of the first row ("" when there is none).
    std::string scalar(const std::string& sql) const;
    // Runs every statement of `sql`; throws with SQLite's message on failure.
    void exec(const std::string& sql) const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Another process's hold on the database's write lock (BEGIN IMMEDIATE),
// kept until released or dropped.
class WriteLock {
public:
    explicit WriteLock(const std::filesystem::path& file);
    ~WriteLock();
    void release();

private:
    SqliteProbe probe_;
    bool held_ = true;
};

}  // namespace tarnwick::testing
