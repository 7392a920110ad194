#include "auth/handlers.hpp"

#include <cstdio>

#include "auth/hashing.hpp"
#include "http/form.hpp"
#include "models/user.hpp"
#include "session/session.hpp"
#include "templates/login.hpp"
#include "web/policy.hpp"

namespace tarnwick::auth {

namespace {

constexpr http::FieldSpec kLoginForm[] = {{"email", true}, {"password", true}};

http::Response login_form(std::optional<std::string> error) {
    return http::html(templates::render(templates::LoginTemplate{std::move(error)}));
}

// A session store failure at sign-in or sign-out: the request is dropped
// without an answer and the connection closes. The operator's contract puts
// this line on standard error (not in the log), where it is seen whatever
// the log filter says.
[[noreturn]] void abandon(std::string_view what, const std::exception& e) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), e.what());
    throw http::Abandon();
}

}  // namespace

boost::asio::awaitable<http::Response> login_page(RequestContext& ctx) {
    // Only a user who still exists goes on to the orders; otherwise the
    // guard would send the browser straight back here.
    auto user = co_await web::signed_in_user(ctx);
    if (user) co_return http::redirect("/");
    co_return login_form(std::nullopt);
}

boost::asio::awaitable<http::Response> login_post(RequestContext& ctx) {
    auto form = co_await http::read_form(ctx.req, kLoginForm);
    std::string email = form.take_required("email");
    std::string password = form.take_required("password");
    auto user = co_await web::or_absent(models::user::find_by_email(ctx.db(), std::move(email)));
    std::optional<std::string> stored;
    if (user) stored = user->password_hash;
    bool match = co_await verify_password(ctx.state, std::move(password), std::move(stored));
    if (!match) co_return login_form("Invalid email or password.");
    try {
        // A new id at every sign-in: an id planted before cannot be carried
        // into the signed-in state.
        co_await ctx.session.cycle_id();
        co_await ctx.session.insert("user_id", user->id);
    } catch (const std::exception& e) {
        abandon("session insert failed", e);
    }
    co_return http::redirect("/");
}

boost::asio::awaitable<http::Response> logout(RequestContext& ctx) {
    try {
        co_await ctx.session.flush();
    } catch (const std::exception& e) {
        abandon("session flush failed", e);
    }
    co_return http::redirect("/login");
}

}  // namespace tarnwick::auth
