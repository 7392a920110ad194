#include "auth/handlers.hpp"

#include <cstdio>

#include "auth/password.hpp"
#include "http/form.hpp"
#include "models/user.hpp"
#include "templates/login.hpp"
#include "util/offload.hpp"

namespace tarnwick::auth {

namespace {

constexpr http::FieldSpec kLoginForm[] = {{"email", true}, {"password", true}};

http::Response login_form(std::optional<std::string> error) {
    return http::html(templates::render(templates::LoginTemplate{std::move(error)}));
}

const std::string& dummy_hash() {
    // Same parameters as real hashes, so a check against it costs the same.
    static const std::string hash = hash_password("tarnwick-dummy-password");
    return hash;
}

}  // namespace

boost::asio::awaitable<bool> verify_password(const AppState& state, std::string password,
                                             std::optional<std::string> stored_hash) {
    auto check = [password = std::move(password), stored = std::move(stored_hash)] {
        bool ok = check_password(password, stored ? *stored : dummy_hash());
        return ok && stored.has_value();
    };
    co_return co_await util::offload(state.workers->hashing.get_executor(), std::move(check));
}

boost::asio::awaitable<std::string> hash_password_async(const AppState& state, std::string password) {
    auto hash = [password = std::move(password)] { return hash_password(password); };
    co_return co_await util::offload(state.workers->hashing.get_executor(), std::move(hash));
}

boost::asio::awaitable<http::Response> login_page(RequestContext& ctx) {
    std::optional<std::int64_t> user_id;
    try {
        user_id = co_await ctx.session.get_i64("user_id");
    } catch (const std::exception&) {
        user_id.reset();
    }
    if (user_id) {
        // Only a user who still exists goes on to the orders; otherwise the
        // guard would send the browser straight back here.
        std::optional<User> user;
        try {
            user = co_await models::user::find_by_id(*ctx.state.db, *user_id);
        } catch (const db::DbError&) {
        }
        if (user) co_return http::redirect("/");
    }
    co_return login_form(std::nullopt);
}

boost::asio::awaitable<http::Response> login_post(RequestContext& ctx) {
    auto fields = http::decode_fields(co_await http::read_form(ctx.req), kLoginForm);
    std::string email = std::move(*fields[0]);
    std::string password = std::move(*fields[1]);

    std::optional<User> user;
    try {
        user = co_await models::user::find_by_email(*ctx.state.db, email);
    } catch (const db::DbError&) {
        user.reset();
    }
    std::optional<std::string> stored;
    if (user) stored = user->password_hash;
    bool ok = co_await verify_password(ctx.state, std::move(password), std::move(stored));
    if (!user || !ok) co_return login_form("Invalid email or password.");

    try {
        // A new id at every sign-in: an id planted before cannot be carried
        // into the signed-in state.
        co_await ctx.session.cycle_id();
        co_await ctx.session.insert("user_id", user->id);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "session insert failed: %s\n", e.what());
        throw http::Abandon();
    }
    co_return http::redirect("/");
}

boost::asio::awaitable<http::Response> logout(RequestContext& ctx) {
    try {
        co_await ctx.session.flush();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "session flush failed: %s\n", e.what());
        throw http::Abandon();
    }
    co_return http::redirect("/login");
}

}  // namespace tarnwick::auth
