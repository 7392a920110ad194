#include "auth/guards.hpp"

#include "web/policy.hpp"

namespace tarnwick::auth {

boost::asio::awaitable<std::optional<http::Response>> require_auth(RequestContext& ctx) {
    ctx.current_user = co_await web::signed_in_user(ctx);
    if (!ctx.current_user) co_return http::redirect("/login");
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<http::Response>> require_admin(RequestContext& ctx) {
    if (!ctx.current_user || !models::user::is_admin(*ctx.current_user)) co_return http::empty(http::Status::forbidden);
    co_return std::nullopt;
}

}  // namespace tarnwick::auth
