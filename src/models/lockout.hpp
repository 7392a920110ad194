// Accounts locked out by an administrator (staff who have left): the lock is
// an unusable password hash, and a record beside the users table tells who
// locked the account and when.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "models/user.hpp"
#include "util/datetime.hpp"

namespace tarnwick::models::lockout {

// The password hash of a locked-out account. A stored hash is a PHC string,
// which always starts with "$", so no password can ever match this one.
inline constexpr std::string_view kLockedHash = "!locked";

bool is_locked_out(const User& user);

struct Lockout {
    std::int64_t user_id = 0;
    std::int64_t locked_by = 0;
    std::string locked_by_name;  // as it was when the account was locked
    util::DateTime locked_at;
};

namespace asio = boost::asio;

// Locks `user_id` out: the unusable hash, and the record naming `locked_by`
// (replacing an earlier one), in one transaction. False, changing nothing,
// when there is no such user.
asio::awaitable<bool> lock(db::Pool& db, std::int64_t user_id, std::int64_t locked_by, std::string locked_by_name);

// Stores a new password hash and removes the user's lock-out record in one
// transaction: a new password is the way back in. True when there was a
// record to remove.
asio::awaitable<bool> set_password(db::Pool& db, std::int64_t user_id, std::string password_hash);

enum class Deletion { done, still_named };
// Deletes the user and their lock-out record in one transaction. An account
// that orders or attachments still name stays (the database refuses), and
// the answer says so; other failures throw db::DbError.
asio::awaitable<Deletion> delete_user(db::Pool& db, std::int64_t user_id);

// Every record, of existing users or not (a release without lock-outs may
// have deleted the user since; ids are never reused).
asio::awaitable<std::vector<Lockout>> list_all(db::Pool& db);

}  // namespace tarnwick::models::lockout
