// User accounts: the record and every statement on the users table.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "util/datetime.hpp"

namespace tarnwick::models::user {

struct User {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    std::string password_hash;
    std::string role;
    util::DateTime created_at;
};

// Only this exact role (byte for byte) administers users.
inline constexpr std::string_view kAdminRole = "admin";

// Whether the user administers accounts: the role is exactly kAdminRole.
bool is_admin(const User& user);

namespace asio = boost::asio;

// Each operation runs exactly one statement on a pooled connection and
// throws db::DbError on failure. "Not found" is an empty optional.
asio::awaitable<std::optional<User>> find_by_id(db::Pool& db, std::int64_t id);
asio::awaitable<std::optional<User>> find_by_email(db::Pool& db, std::string email);
asio::awaitable<std::vector<User>> list_all(db::Pool& db);
asio::awaitable<void> create(db::Pool& db, std::string email, std::string name,
                             std::string password_hash, std::string role);
asio::awaitable<void> update(db::Pool& db, std::int64_t id, std::string email, std::string name,
                             std::string role);
asio::awaitable<void> update_password(db::Pool& db, std::int64_t id, std::string password_hash);
asio::awaitable<void> delete_(db::Pool& db, std::int64_t id);
// The same two statements on a connection the caller holds, for a
// transaction that changes rows of other tables with them. True when a row
// was changed.
bool update_password(db::Connection& conn, std::int64_t id, std::string_view password_hash);
bool delete_(db::Connection& conn, std::int64_t id);
// Whether an order or an attachment still names the user as its creator or
// uploader, so that the database refuses to delete the account.
asio::awaitable<bool> is_named_by_records(db::Pool& db, std::int64_t id);
// For seeding the first administrator into an empty table.
asio::awaitable<std::int64_t> count(db::Pool& db);

}  // namespace tarnwick::models::user

namespace tarnwick {
using models::user::User;
}
