#include "session/store.hpp"

#include <sqlite3.h>

#include "session/id.hpp"

namespace tarnwick::session {

namespace {

constexpr const char* kCreateTable =
    "create table if not exists sessions\n"
    "(\n"
    "    id text primary key not null,\n"
    "    data blob not null,\n"
    "    expiry_date integer not null\n"
    ")";
constexpr const char* kLoad = "select data from sessions where id = ? and expiry_date > ?";
constexpr const char* kInsert = "insert or abort into sessions (id, data, expiry_date) values (?, ?, ?)";
constexpr const char* kSave =
    "insert into sessions (id, data, expiry_date) values (?, ?, ?) "
    "on conflict(id) do update set data = excluded.data, expiry_date = excluded.expiry_date";
constexpr const char* kDelete = "delete from sessions where id = ?";
constexpr const char* kLive = "select id, data from sessions where expiry_date > ?";
constexpr const char* kExpiredCount = "select count(*) from sessions where expiry_date <= ?";
constexpr const char* kDeleteExpired = "delete from sessions where expiry_date <= ?";

std::int64_t now_seconds() {
    return unix_seconds(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

bool names_user(std::span<const std::uint8_t> blob, std::int64_t user_id) {
    Record record;
    try {
        record = decode_record(blob);
    } catch (const RecordError&) {
        return false;
    }
    auto it = record.data.find("user_id");
    if (it == record.data.end()) return false;
    return to_i64(*it) == user_id;
}

void bind_record(db::StatementRef& st, const Record& record) {
    auto bytes = encode_record(record);
    st->bind(1, encode_cookie(record.id))
        .bind_blob(2, bytes.data(), bytes.size())
        .bind(3, unix_seconds(record.expiry));
}

}  // namespace

void Store::migrate() {
    db::Lease conn = pool_->acquire();
    conn->exec(kCreateTable);
}

asio::awaitable<std::optional<Record>> Store::load(const Id& id) {
    std::string key = encode_cookie(id);
    auto work = [key](db::Connection& conn) -> std::optional<Record> {
        auto st = conn.prepare(kLoad);
        st->bind(1, std::string_view(key)).bind(2, now_seconds());
        if (!st->step()) return std::nullopt;
        auto blob = st->get_blob(0);
        return decode_record(blob);
    };
    co_return co_await pool_->read(work);
}

asio::awaitable<void> Store::create(Record& record) {
    Record copy = record;
    auto work = [copy](db::Connection& conn) mutable {
        return db::transaction(conn, [&] {
            for (;;) {
                copy.id = generate_id();
                auto st = conn.prepare(kInsert);
                bind_record(st, copy);
                try {
                    st->execute();
                    return copy.id;
                } catch (const db::DbError& e) {
                    // Another session holds this id: draw again.
                    if (e.code() != SQLITE_CONSTRAINT_PRIMARYKEY && e.code() != SQLITE_CONSTRAINT_UNIQUE) throw;
                }
            }
        });
    };
    Id stored = co_await pool_->run(work);
    record.id = stored;
}

asio::awaitable<void> Store::save(const Record& record) {
    auto work = [record](db::Connection& conn) {
        auto st = conn.prepare(kSave);
        bind_record(st, record);
        st->execute();
    };
    co_await pool_->run(work);
}

asio::awaitable<void> Store::remove(const Id& id) {
    std::string key = encode_cookie(id);
    co_await remove_key(std::move(key));
}

asio::awaitable<void> Store::remove_key(std::string key) {
    auto work = [&key](db::Connection& conn) {
        auto st = conn.prepare(kDelete);
        st->bind(1, std::string_view(key));
        st->execute();
    };
    co_await pool_->run(work);
}

asio::awaitable<std::vector<std::string>> Store::user_sessions(std::int64_t user_id) {
    auto work = [user_id](db::Connection& conn) {
        std::vector<std::string> ids;
        auto st = conn.prepare(kLive);
        st->bind(1, now_seconds());
        while (st->step()) {
            auto blob = st->get_blob(1);
            if (names_user(blob, user_id)) ids.push_back(st->get_text(0));
        }
        return ids;
    };
    co_return co_await pool_->run(work);
}

asio::awaitable<std::size_t> Store::end_user_sessions(std::int64_t user_id, std::optional<Id> keep) {
    // Read, then delete one by one: password changes are rare, and a session
    // the user signs in meanwhile needs the new password already.
    std::vector<std::string> ids = co_await user_sessions(user_id);
    std::optional<std::string> kept;
    if (keep) kept = encode_cookie(*keep);
    std::size_t ended = 0;
    for (auto& id : ids) {
        if (id == kept) continue;
        co_await remove_key(std::move(id));
        ++ended;
    }
    co_return ended;
}

asio::awaitable<std::int64_t> Store::expired_count() {
    auto work = [](db::Connection& conn) {
        auto st = conn.prepare(kExpiredCount);
        st->bind(1, now_seconds());
        st->step();
        return st->get_int64(0);
    };
    co_return co_await pool_->run(work);
}

asio::awaitable<std::int64_t> Store::remove_expired() {
    auto work = [](db::Connection& conn) {
        auto st = conn.prepare(kDeleteExpired);
        st->bind(1, now_seconds());
        st->execute();
        return static_cast<std::int64_t>(sqlite3_changes(conn.handle()));
    };
    co_return co_await pool_->run(work);
}

}  // namespace tarnwick::session
