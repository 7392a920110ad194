#include "web/policy.hpp"

#include "models/lockout.hpp"
#include "models/user.hpp"

namespace tarnwick::web {

awaitable<bool> succeeded(awaitable<void> op) {
    try {
        co_await std::move(op);
    } catch (const db::DbError&) {
        co_return false;
    }
    co_return true;
}

awaitable<void> ignoring_failure(awaitable<void> op) {
    try {
        co_await std::move(op);
    } catch (const db::DbError&) {
    }
}

awaitable<std::optional<User>> signed_in_user(RequestContext& ctx) {
    std::optional<std::int64_t> user_id;
    try {
        user_id = co_await ctx.session.get_i64("user_id");
    } catch (const std::exception&) {
        // A store failure or a value of another type: not signed in.
    }
    if (!user_id) co_return std::nullopt;
    auto user = co_await or_absent(models::user::find_by_id(ctx.db(), *user_id));
    // Locking an account out ends its sessions; this also shuts out one that
    // a sign-in racing the lock may have opened.
    if (user && models::lockout::is_locked_out(*user)) co_return std::nullopt;
    co_return user;
}

}  // namespace tarnwick::web
