#include "support/sqlite_probe.hpp"

#include <sqlite3.h>

#include <stdexcept>

#include "support/hex.hpp"

namespace tarnwick::testing {

Rows query_rows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    Rows out;
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                switch (sqlite3_column_type(st, i)) {
                    case SQLITE_NULL: row.emplace_back("NULL"); break;
                    case SQLITE_BLOB:
                        row.push_back(hex(sqlite3_column_blob(st, i), static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
                        break;
                    default:
                        // Text with its length: a NUL inside it stays.
                        row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                         static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
                }
            }
            out.push_back(std::move(row));
        }
    }
    const std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (!error.empty()) throw std::runtime_error(sql + ": " + error);
    return out;
}

SqliteProbe::SqliteProbe(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + file.string() + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA foreign_keys = ON");
}

SqliteProbe::~SqliteProbe() { sqlite3_close(db_); }

std::string SqliteProbe::scalar(const std::string& sql) const {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
}

void SqliteProbe::exec(const std::string& sql) const {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw std::runtime_error(sql + ": " + msg);
    }
}

WriteLock::WriteLock(const std::filesystem::path& file) : probe_(file) { probe_.exec("BEGIN IMMEDIATE"); }

WriteLock::~WriteLock() {
    try {
        release();
    } catch (...) {
        // The connection closes with the probe, which ends the transaction too.
    }
}

void WriteLock::release() {
    if (held_) probe_.exec("ROLLBACK");
    held_ = false;
}

}  // namespace tarnwick::testing
