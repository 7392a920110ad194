#include "db/connection.hpp"

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace tarnwick::db {

void throw_error(sqlite3* db, int rc) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    throw DbError(message, code);
}

bool is_busy(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool is_foreign_key_refusal(int code) { return code == SQLITE_CONSTRAINT_FOREIGNKEY; }

namespace {
void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) throw_error(db, rc);
}

// The text of the first column of a pragma's one row.
std::string pragma_text(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    check(db, sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr));
    const int rc = sqlite3_step(stmt);
    const unsigned char* text = rc == SQLITE_ROW ? sqlite3_column_text(stmt, 0) : nullptr;
    std::string value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw_error(db, rc);
    return value;
}
}  // namespace

Statement& Statement::bind(int index, std::int64_t value) {
    check(db_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // An empty view may carry a null pointer, which SQLite would bind as NULL.
    const char* data = text.data() != nullptr ? text.data() : "";
    check(db_, sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<util::Date>& date) {
    return date ? bind(index, std::string_view(util::format_date(*date))) : bind_null(index);
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
    static const unsigned char empty = 0;
    check(db_, sqlite3_bind_blob64(stmt_, index, data != nullptr ? data : &empty, size, SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind_null(int index) {
    check(db_, sqlite3_bind_null(stmt_, index));
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_error(db_, rc);
}

void Statement::execute() {
    while (step()) {
    }
}

int Statement::column(std::string_view name) const {
    // Rows are decoded by column name; the names of a prepared statement do
    // not change, so they are read once rather than for every field of every row.
    if (names_.empty()) {
        int n = sqlite3_column_count(stmt_);
        names_.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const char* col = sqlite3_column_name(stmt_, i);
            names_.emplace_back(col != nullptr ? col : "");
        }
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return static_cast<int>(i);
    }
    throw DbError("no column found for name: " + std::string(name));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Statement::get_int64(int col) const {
    int type = sqlite3_column_type(stmt_, col);
    if (type != SQLITE_INTEGER) {
        throw DbError(std::string("error occurred while decoding column ") + sqlite3_column_name(stmt_, col) +
                      ": not an integer");
    }
    return sqlite3_column_int64(stmt_, col);
}

std::string Statement::get_text(int col) const {
    int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) {
        throw DbError(std::string("error occurred while decoding column ") + sqlite3_column_name(stmt_, col) +
                      ": unexpected null");
    }
    const unsigned char* text = sqlite3_column_text(stmt_, col);
    int size = sqlite3_column_bytes(stmt_, col);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                           : std::string();
}

std::optional<std::string> Statement::get_optional_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return get_text(col);
}

namespace {
DbError decode_error(std::string_view column, std::string_view what) {
    return DbError("error occurred while decoding column " + std::string(column) + ": " + std::string(what));
}
}  // namespace

util::DateTime Statement::datetime(std::string_view name) const {
    auto parsed = util::parse_datetime(text(name));
    if (!parsed) throw decode_error(name, "invalid datetime");
    return *parsed;
}

std::optional<util::Date> Statement::optional_date(std::string_view name) const {
    auto value = optional_text(name);
    if (!value) return std::nullopt;
    auto parsed = util::parse_date(*value);
    if (!parsed) throw decode_error(name, "invalid date");
    return parsed;
}

std::vector<unsigned char> Statement::get_blob(int col) const {
    const void* data = sqlite3_column_blob(stmt_, col);
    int size = sqlite3_column_bytes(stmt_, col);
    auto* bytes = static_cast<const unsigned char*>(data);
    return bytes != nullptr ? std::vector<unsigned char>(bytes, bytes + size) : std::vector<unsigned char>();
}

StatementRef::~StatementRef() {
    sqlite3_reset(s_->raw());
    sqlite3_clear_bindings(s_->raw());
}

Connection::Connection(const ConnectOptions& options) : opened_at_(std::chrono::steady_clock::now()) {
    int rc = sqlite3_open_v2(options.filename.c_str(), &db_, options.flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DbError(message, code);
    }
    sqlite3_extended_result_codes(db_, 1);
    try {
        busy_timeout_ms_ = static_cast<int>(options.busy_timeout.count());
        check(db_, sqlite3_busy_timeout(db_, busy_timeout_ms_));
        exec("PRAGMA foreign_keys = ON");
        set_journal(options.wal);
        for (const auto& f : options.functions) {
            check(db_, sqlite3_create_function_v2(db_, f.name, f.arguments,
                                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                                  f.call, nullptr, nullptr, nullptr));
        }
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

Connection::~Connection() {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt->raw());
    cache_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

StatementRef Connection::prepare(const char* sql) {
    std::string_view text(sql);
    auto it = cache_.find(text);
    if (it == cache_.end()) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) throw_error(db_, rc);
        it = cache_.emplace(std::string(text), std::make_unique<Statement>(db_, stmt)).first;
    }
    if (read_only_path_ && sqlite3_stmt_readonly(it->second->raw()) == 0) refuse_on_read_path();
    return StatementRef(*it->second);
}

void Connection::refuse_on_read_path() {
    throw DbError("statement would write or wait on the read path", SQLITE_BUSY);
}

void Connection::set_read_only_path(bool on) {
    if (on == read_only_path_) return;
    read_only_path_ = on;
    sqlite3_busy_timeout(db_, on ? 0 : busy_timeout_ms_);
}

void Connection::exec(std::string_view sql) {
    // Transaction control and schema changes have no place on the read path.
    if (read_only_path_) refuse_on_read_path();
    std::string text(sql);
    char* error = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error != nullptr ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw DbError(message, sqlite3_extended_errcode(db_));
    }
}

void Connection::set_journal(bool wal) {
    // Asking a read-only file for WAL would fail: it cannot take the change.
    const bool switch_to_wal = wal && !read_only();
    journal_mode_ = pragma_text(db_, switch_to_wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode");
    // FULL syncs the log at every commit; with less a power cut could take
    // back writes that were already acknowledged.
    if (wal) exec("PRAGMA synchronous = FULL");
}

bool Connection::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

bool Connection::alive() {
    if (db_ == nullptr) return false;
    try {
        auto st = prepare("SELECT 1");
        return st->step();
    } catch (const DbError&) {
        return false;
    }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

}  // namespace tarnwick::db
