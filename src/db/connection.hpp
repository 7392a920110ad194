// A thin RAII layer over one SQLite connection: cached prepared statements,
// bound parameters, and columns read by name.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/datetime.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace tarnwick::db {

// Every database failure: carries the driver's message.
class DbError : public std::runtime_error {
public:
    explicit DbError(const std::string& message, int code = 0)
        : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }  // SQLite's extended result code, 0 if none

private:
    int code_;
};

// SQLite found the database locked, by another connection (BUSY) or by one
// that shares its cache (LOCKED): a wait may end it, and it is never a fault
// of the file. `code` is a primary or extended result code.
bool is_busy(int code);
inline bool is_busy(const DbError& e) { return is_busy(e.code()); }

// A row is still named by another table's foreign key (a delete refused).
bool is_foreign_key_refusal(int code);
inline bool is_foreign_key_refusal(const DbError& e) { return is_foreign_key_refusal(e.code()); }

// A deterministic SQL function of our own, available in every statement.
struct ScalarFunction {
    const char* name;
    int arguments;
    void (*call)(sqlite3_context*, int, sqlite3_value**);
};

struct ConnectOptions {
    std::string filename;  // a SQLite URI filename ("file:...") or a plain path
    int flags = 0;         // SQLITE_OPEN_* flags
    // The database file as the operator named it (relative to the working
    // directory), for messages and for start-up's own bookkeeping; empty for
    // an in-memory database.
    std::string path;
    // The settings ask for a database that is never written (mode=ro or
    // immutable).
    bool read_only = false;
    std::chrono::milliseconds busy_timeout{5000};
    std::vector<ScalarFunction> functions;  // registered on every connection when it opens
    // The write-ahead log, with a sync at every commit: readers never wait
    // for a writer, and a commit that has returned is on disk. The mode is
    // kept in the file, so a file in rollback mode is switched once. A file
    // opened read-only (or immutable) keeps the mode it has, and a memory
    // database has none; Connection::journal_mode() says what came of it.
    bool wal = false;
};

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, const std::optional<util::Date>& date);  // year-month-day text or NULL
    Statement& bind_blob(int index, const void* data, std::size_t size);
    Statement& bind_null(int index);

    // Advances to the next row; false when done. Throws DbError on failure.
    bool step();
    // Runs a statement that returns no rows.
    void execute();

    int column(std::string_view name) const;  // index of a column by name; throws if absent
    bool is_null(int col) const;
    std::int64_t get_int64(int col) const;
    std::string get_text(int col) const;
    std::optional<std::string> get_optional_text(int col) const;
    std::vector<unsigned char> get_blob(int col) const;

    // Convenience: by name.
    std::int64_t int64(std::string_view name) const { return get_int64(column(name)); }
    std::string text(std::string_view name) const { return get_text(column(name)); }
    std::optional<std::string> optional_text(std::string_view name) const {
        return get_optional_text(column(name));
    }
    // The database's timestamp text ("YYYY-MM-DD HH:MM:SS"); a decode error otherwise.
    util::DateTime datetime(std::string_view name) const;
    // A year-month-day text or NULL; a decode error for any other text.
    std::optional<util::Date> optional_date(std::string_view name) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    mutable std::vector<std::string> names_;  // column names, read on first lookup
};

// Resets a cached statement (and clears its bindings) when the borrower is done.
class StatementRef {
public:
    explicit StatementRef(Statement& s) : s_(&s) {}
    StatementRef(const StatementRef&) = delete;
    StatementRef& operator=(const StatementRef&) = delete;
    ~StatementRef();
    Statement* operator->() { return s_; }
    Statement& operator*() { return *s_; }

private:
    Statement* s_;
};

class Connection {
public:
    explicit Connection(const ConnectOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The statement for `sql`, prepared once per connection and reused for
    // the same text (whatever buffer holds it).
    StatementRef prepare(const char* sql);
    // Runs every statement of `sql` in order (no parameters).
    void exec(std::string_view sql);
    // Liveness check before the pool hands the connection out.
    bool alive();

    // On: no waiting for locks (a busy error at once) and no statement that
    // writes (refused with a busy error before it runs). For reads on a
    // thread that must not block.
    void set_read_only_path(bool on);

    std::int64_t last_insert_rowid() const;
    // Rows the last INSERT, UPDATE or DELETE on this connection changed.
    std::int64_t changes() const;
    // The journal mode in effect ("wal", "delete", "memory", ...), read when
    // the connection opened.
    const std::string& journal_mode() const { return journal_mode_; }
    // The main database cannot be written through this connection (opened
    // read-only or immutable, or the file is write-protected).
    bool read_only() const;
    sqlite3* handle() const { return db_; }
    // How long a statement waits for another connection's lock (as opened).
    std::chrono::milliseconds busy_timeout() const { return std::chrono::milliseconds(busy_timeout_ms_); }
    std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    [[noreturn]] static void refuse_on_read_path();
    void set_journal(bool wal);

    sqlite3* db_ = nullptr;
    // Keyed by the text, not the pointer: a caller's buffer may be freed and
    // its address reused for a different statement.
    std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> cache_;
    std::chrono::steady_clock::time_point opened_at_;
    int busy_timeout_ms_ = 0;
    bool read_only_path_ = false;
    std::string journal_mode_;
};

[[noreturn]] void throw_error(sqlite3* db, int rc);

// How a transaction starts: deferred takes locks as its statements need
// them; immediate takes the write lock first (waiting the busy timeout), so
// no statement inside it can meet a lock it cannot wait for.
enum class Begin { deferred, immediate };

// Runs f inside BEGIN ... COMMIT, rolling back when f throws.
template <class F>
auto transaction(Connection& conn, F&& f, Begin begin = Begin::deferred) -> decltype(f()) {
    conn.exec(begin == Begin::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            conn.exec("COMMIT");
        } else {
            auto result = f();
            conn.exec("COMMIT");
            return result;
        }
    } catch (...) {
        try {
            conn.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

}  // namespace tarnwick::db
