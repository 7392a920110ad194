#include "auth/guards.hpp"

namespace tarnwick::auth {

boost::asio::awaitable<std::optional<http::Response>> require_auth(RequestContext& ctx) {
    std::optional<std::int64_t> user_id;
    try {
        user_id = co_await ctx.session.get_i64("user_id");
    } catch (const std::exception&) {
        user_id.reset();  // store failure or a value of another type: not signed in
    }
    if (!user_id) co_return http::redirect("/login");
    try {
        ctx.current_user = co_await models::user::find_by_id(*ctx.state.db, *user_id);
    } catch (const db::DbError&) {
        ctx.current_user.reset();
    }
    if (!ctx.current_user) co_return http::redirect("/login");
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<http::Response>> require_admin(RequestContext& ctx) {
    if (!ctx.current_user || ctx.current_user->role != "admin") co_return http::empty(http::Status::forbidden);
    co_return std::nullopt;
}

}  // namespace tarnwick::auth
