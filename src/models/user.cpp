#include "models/user.hpp"

namespace tarnwick::models::user {

namespace {

constexpr const char* kFindById =
    "SELECT id, email, name, password_hash, role, created_at FROM users WHERE id = ?";
constexpr const char* kFindByEmail =
    "SELECT id, email, name, password_hash, role, created_at FROM users WHERE email = ?";
constexpr const char* kListAll =
    "SELECT id, email, name, password_hash, role, created_at FROM users ORDER BY name";
constexpr const char* kCreate = "INSERT INTO users (email, name, password_hash, role) VALUES (?, ?, ?, ?)";
constexpr const char* kUpdate = "UPDATE users SET email = ?, name = ?, role = ? WHERE id = ?";
constexpr const char* kUpdatePassword = "UPDATE users SET password_hash = ? WHERE id = ?";
constexpr const char* kDelete = "DELETE FROM users WHERE id = ?";
constexpr const char* kCount = "SELECT COUNT(*) FROM users";

util::DateTime read_datetime(const db::Statement& st, std::string_view column) {
    auto parsed = util::parse_datetime(st.text(column));
    if (!parsed) throw db::DbError("error occurred while decoding column " + std::string(column) + ": invalid datetime");
    return *parsed;
}

User read_user(const db::Statement& st) {
    return User{st.int64("id"), st.text("email"), st.text("name"), st.text("password_hash"), st.text("role"),
                read_datetime(st, "created_at")};
}

std::optional<User> find_one(db::Connection& conn, const char* sql, auto&& bind_value) {
    auto st = conn.prepare(sql);
    st->bind(1, bind_value);
    if (!st->step()) return std::nullopt;
    return read_user(*st);
}

}  // namespace

asio::awaitable<std::optional<User>> find_by_id(db::Pool& db, std::int64_t id) {
    co_return co_await db.run([id](db::Connection& conn) { return find_one(conn, kFindById, id); });
}

asio::awaitable<std::optional<User>> find_by_email(db::Pool& db, std::string email) {
    auto work = [email = std::move(email)](db::Connection& conn) { return find_one(conn, kFindByEmail, email); };
    co_return co_await db.run(std::move(work));
}

asio::awaitable<std::vector<User>> list_all(db::Pool& db) {
    co_return co_await db.run([](db::Connection& conn) {
        std::vector<User> users;
        auto st = conn.prepare(kListAll);
        while (st->step()) users.push_back(read_user(*st));
        return users;
    });
}

asio::awaitable<void> create(db::Pool& db, std::string email, std::string name, std::string password_hash,
                             std::string role) {
    co_await db.run([&](db::Connection& conn) {
        auto st = conn.prepare(kCreate);
        st->bind(1, email).bind(2, name).bind(3, password_hash).bind(4, role);
        st->execute();
    });
}

asio::awaitable<void> update(db::Pool& db, std::int64_t id, std::string email, std::string name, std::string role) {
    co_await db.run([&](db::Connection& conn) {
        auto st = conn.prepare(kUpdate);
        st->bind(1, email).bind(2, name).bind(3, role).bind(4, id);
        st->execute();
    });
}

asio::awaitable<void> update_password(db::Pool& db, std::int64_t id, std::string password_hash) {
    co_await db.run([&](db::Connection& conn) {
        auto st = conn.prepare(kUpdatePassword);
        st->bind(1, password_hash).bind(2, id);
        st->execute();
    });
}

asio::awaitable<void> delete_(db::Pool& db, std::int64_t id) {
    co_await db.run([id](db::Connection& conn) {
        auto st = conn.prepare(kDelete);
        st->bind(1, id);
        st->execute();
    });
}

asio::awaitable<std::int64_t> count(db::Pool& db) {
    co_return co_await db.run([](db::Connection& conn) {
        auto st = conn.prepare(kCount);
        st->step();
        return st->get_int64(0);
    });
}

}  // namespace tarnwick::models::user
