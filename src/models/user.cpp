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
constexpr const char* kNamedByRecords =
    "SELECT EXISTS (SELECT 1 FROM orders WHERE created_by = ?1) "
    "OR EXISTS (SELECT 1 FROM attachments WHERE uploaded_by = ?1)";

User read_user(const db::Statement& st) {
    return User{st.int64("id"),   st.text("email"), st.text("name"), st.text("password_hash"),
                st.text("role"), st.datetime("created_at")};
}

template <class Key>
std::optional<User> find_one(db::Connection& conn, const char* sql, const Key& key) {
    auto st = conn.prepare(sql);
    st->bind(1, key);
    if (!st->step()) return std::nullopt;
    return read_user(*st);
}

}  // namespace

bool is_admin(const User& user) { return user.role == kAdminRole; }

asio::awaitable<std::optional<User>> find_by_id(db::Pool& db, std::int64_t id) {
    auto work = [id](db::Connection& conn) { return find_one(conn, kFindById, id); };
    co_return co_await db.read(work);
}

asio::awaitable<std::optional<User>> find_by_email(db::Pool& db, std::string email) {
    auto work = [&email](db::Connection& conn) { return find_one(conn, kFindByEmail, email); };
    co_return co_await db.read(work);
}

asio::awaitable<std::vector<User>> list_all(db::Pool& db) {
    auto work = [](db::Connection& conn) {
        std::vector<User> users;
        auto st = conn.prepare(kListAll);
        while (st->step()) users.push_back(read_user(*st));
        return users;
    };
    co_return co_await db.read(work);
}

asio::awaitable<void> create(db::Pool& db, std::string email, std::string name, std::string password_hash,
                             std::string role) {
    auto work = [&](db::Connection& conn) {
        auto st = conn.prepare(kCreate);
        st->bind(1, email).bind(2, name).bind(3, password_hash).bind(4, role);
        st->execute();
    };
    co_await db.run(work);
}

asio::awaitable<void> update(db::Pool& db, std::int64_t id, std::string email, std::string name, std::string role) {
    auto work = [&](db::Connection& conn) {
        auto st = conn.prepare(kUpdate);
        st->bind(1, email).bind(2, name).bind(3, role).bind(4, id);
        st->execute();
    };
    co_await db.run(work);
}

bool update_password(db::Connection& conn, std::int64_t id, std::string_view password_hash) {
    auto st = conn.prepare(kUpdatePassword);
    st->bind(1, password_hash).bind(2, id);
    st->execute();
    return conn.changes() > 0;
}

bool delete_(db::Connection& conn, std::int64_t id) {
    auto st = conn.prepare(kDelete);
    st->bind(1, id);
    st->execute();
    return conn.changes() > 0;
}

asio::awaitable<void> update_password(db::Pool& db, std::int64_t id, std::string password_hash) {
    auto work = [&](db::Connection& conn) { update_password(conn, id, password_hash); };
    co_await db.run(work);
}

asio::awaitable<void> delete_(db::Pool& db, std::int64_t id) {
    auto work = [id](db::Connection& conn) { delete_(conn, id); };
    co_await db.run(work);
}

asio::awaitable<bool> is_named_by_records(db::Pool& db, std::int64_t id) {
    auto work = [id](db::Connection& conn) {
        auto st = conn.prepare(kNamedByRecords);
        st->bind(1, id);
        st->step();
        return st->get_int64(0) != 0;
    };
    co_return co_await db.read(work);
}

asio::awaitable<std::int64_t> count(db::Pool& db) {
    auto work = [](db::Connection& conn) {
        auto st = conn.prepare(kCount);
        st->step();
        return st->get_int64(0);
    };
    co_return co_await db.run(work);
}

}  // namespace tarnwick::models::user
