#include "auth/handlers.hpp"

#include <cstdio>

#include "auth/hashing.hpp"
#include "http/form.hpp"
#include "models/user.hpp"
#include "session/session.hpp"
#include "templates/layout.hpp"
#include "templates/login.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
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

// Sign-in events, for the operator and for tools that ban addresses after
// repeated failures. The address comes first and the e-mail (typed by the
// client, so quoted and escaped) last, so that nothing typed can pose as
// the address.
constexpr std::string_view kLogTarget = "tarnwick::auth";

// The client as the trusted proxies name it (see http::client_address).
std::string client_for_log(const RequestContext& ctx) {
    return http::client_address(ctx.req, ctx.state.trusted_proxies).text();
}

}  // namespace

boost::asio::awaitable<http::Response> login_page(RequestContext& ctx) {
    // Only a user who still exists (and is not locked out) goes on to the
    // orders; otherwise the guard would send the browser straight back here.
    auto user = co_await web::signed_in_user(ctx);
    if (user) co_return http::redirect(templates::kHomePath);
    co_return login_form(std::nullopt);
}

boost::asio::awaitable<http::Response> login_post(RequestContext& ctx) {
    auto form = co_await http::read_form(ctx.req, kLoginForm);
    std::string email = form.take_required("email");
    std::string password = form.take_required("password");
    std::string lookup = email;
    auto user = co_await web::or_absent(models::user::find_by_email(ctx.db(), std::move(lookup)));
    std::optional<std::string> stored;
    if (user) stored = user->password_hash;
    // The address the log names is also whose share of the hashing queue
    // the check takes.
    const std::string client = client_for_log(ctx);
    bool match = co_await verify_password(ctx.state, ctx.req, std::move(password), std::move(stored), client);
    if (!match) {
        util::log_warn(kLogTarget, "sign-in failed: client {}, e-mail {}", client, util::quote_for_log(email));
        co_return login_form("Invalid email or password.");
    }
    try {
        // A new id at every sign-in: an id planted before cannot be carried
        // into the signed-in state.
        co_await ctx.session.cycle_id();
        co_await ctx.session.insert("user_id", user->id);
    } catch (const std::exception& e) {
        abandon("session insert failed", e);
    }
    util::log_info(kLogTarget, "signed in: client {}, e-mail {}, user {}", client, util::quote_for_log(email),
                   user->id);
    co_return http::redirect(templates::kHomePath);
}

boost::asio::awaitable<http::Response> logout(RequestContext& ctx) {
    try {
        co_await ctx.session.end();
    } catch (const std::exception& e) {
        abandon("session flush failed", e);
    }
    co_return http::redirect("/login");
}

}  // namespace tarnwick::auth
