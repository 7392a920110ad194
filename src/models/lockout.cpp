#include "models/lockout.hpp"

namespace tarnwick::models::lockout {

namespace {

constexpr const char* kRecord =
    "INSERT INTO user_lockouts (user_id, locked_by, locked_by_name) VALUES (?, ?, ?) "
    "ON CONFLICT (user_id) DO UPDATE SET locked_by = excluded.locked_by, "
    "locked_by_name = excluded.locked_by_name, locked_at = CURRENT_TIMESTAMP";
constexpr const char* kRemove = "DELETE FROM user_lockouts WHERE user_id = ?";
constexpr const char* kListAll = "SELECT user_id, locked_by, locked_by_name, locked_at FROM user_lockouts";

void record(db::Connection& conn, std::int64_t user_id, std::int64_t locked_by, std::string_view locked_by_name) {
    auto st = conn.prepare(kRecord);
    st->bind(1, user_id).bind(2, locked_by).bind(3, locked_by_name);
    st->execute();
}

bool remove(db::Connection& conn, std::int64_t user_id) {
    auto st = conn.prepare(kRemove);
    st->bind(1, user_id);
    st->execute();
    return conn.changes() > 0;
}

}  // namespace

bool is_locked_out(const User& user) { return user.password_hash == kLockedHash; }

asio::awaitable<bool> lock(db::Pool& db, std::int64_t user_id, std::int64_t locked_by, std::string locked_by_name) {
    auto work = [&](db::Connection& conn) {
        auto both = [&] {
            if (!user::update_password(conn, user_id, kLockedHash)) return false;
            record(conn, user_id, locked_by, locked_by_name);
            return true;
        };
        return db::transaction(conn, both, db::Begin::immediate);
    };
    co_return co_await db.run(work);
}

asio::awaitable<bool> set_password(db::Pool& db, std::int64_t user_id, std::string password_hash) {
    auto work = [&](db::Connection& conn) {
        auto both = [&] {
            user::update_password(conn, user_id, password_hash);
            return remove(conn, user_id);
        };
        return db::transaction(conn, both, db::Begin::immediate);
    };
    co_return co_await db.run(work);
}

asio::awaitable<Deletion> delete_user(db::Pool& db, std::int64_t user_id) {
    auto work = [user_id](db::Connection& conn) {
        auto both = [&] {
            user::delete_(conn, user_id);
            remove(conn, user_id);
        };
        try {
            db::transaction(conn, both, db::Begin::immediate);
        } catch (const db::DbError& e) {
            if (db::is_foreign_key_refusal(e)) return Deletion::still_named;
            throw;
        }
        return Deletion::done;
    };
    co_return co_await db.run(work);
}

asio::awaitable<std::vector<Lockout>> list_all(db::Pool& db) {
    auto work = [](db::Connection& conn) {
        std::vector<Lockout> list;
        auto st = conn.prepare(kListAll);
        while (st->step()) {
            list.push_back(Lockout{st->int64("user_id"), st->int64("locked_by"), st->text("locked_by_name"),
                                   st->datetime("locked_at")});
        }
        return list;
    };
    co_return co_await db.read(work);
}

}  // namespace tarnwick::models::lockout
