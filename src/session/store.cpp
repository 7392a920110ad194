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

std::int64_t now_seconds() {
    return unix_seconds(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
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
    co_return co_await pool_->run(work);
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
    auto work = [key](db::Connection& conn) {
        auto st = conn.prepare(kDelete);
        st->bind(1, std::string_view(key));
        st->execute();
    };
    co_await pool_->run(work);
}

}  // namespace tarnwick::session
