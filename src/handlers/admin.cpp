#include "handlers/admin.hpp"

#include "auth/handlers.hpp"
#include "http/form.hpp"
#include "http/path.hpp"
#include "models/user.hpp"
#include "templates/admin.hpp"

namespace tarnwick::handlers::admin {

namespace user = models::user;
using templates::admin::UserFormTemplate;

namespace {

struct UserForm {
    std::string email;
    std::string name;
    std::string role;
    std::optional<std::string> password;  // absent or empty: none given
};

constexpr http::FieldSpec kUserForm[] = {{"email", true}, {"name", true}, {"role", true}, {"password", false}};

awaitable<UserForm> read_user_form(http::Request& req) {
    auto f = http::decode_fields(co_await http::read_form(req), kUserForm);
    UserForm form{std::move(*f[0]), std::move(*f[1]), std::move(*f[2]), std::move(f[3])};
    if (form.password && form.password->empty()) form.password.reset();
    co_return form;
}

http::Response form_page(const User& current, std::optional<User> edited, std::optional<std::string> error) {
    return http::html(templates::admin::render(UserFormTemplate{current, std::move(edited), std::move(error)}));
}

awaitable<std::optional<User>> find_or_none(const AppState& state, std::int64_t id) {
    try {
        co_return co_await user::find_by_id(*state.db, id);
    } catch (const db::DbError&) {
        co_return std::nullopt;
    }
}

}  // namespace

awaitable<http::Response> list_users(RequestContext& ctx) {
    std::vector<User> users;
    try {
        users = co_await user::list_all(*ctx.state.db);
    } catch (const db::DbError&) {
        users.clear();
    }
    co_return http::html(templates::admin::render(templates::admin::UserListTemplate{std::move(users), ctx.user()}));
}

awaitable<http::Response> new_user_form(RequestContext& ctx) {
    co_return form_page(ctx.user(), std::nullopt, std::nullopt);
}

awaitable<http::Response> edit_user_form(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto found = co_await find_or_none(ctx.state, id);
    if (!found) co_return http::empty(http::Status::not_found);
    co_return form_page(ctx.user(), std::move(found), std::nullopt);
}

awaitable<http::Response> create_user(RequestContext& ctx) {
    UserForm form = co_await read_user_form(ctx.req);
    if (!form.password) co_return form_page(ctx.user(), std::nullopt, "Password is required for new users.");
    std::string hash;
    try {
        hash = co_await auth::hash_password_async(ctx.state, std::move(*form.password));
    } catch (const std::exception&) {
        hash.clear();
    }
    if (hash.empty()) co_return form_page(ctx.user(), std::nullopt, "Failed to hash password.");
    bool failed = false;
    try {
        co_await user::create(*ctx.state.db, std::move(form.email), std::move(form.name), std::move(hash),
                              std::move(form.role));
    } catch (const db::DbError&) {
        failed = true;
    }
    if (failed) co_return form_page(ctx.user(), std::nullopt, "Failed to create user. Email may already be in use.");
    co_return http::redirect("/admin/users");
}

awaitable<http::Response> update_user(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    UserForm form = co_await read_user_form(ctx.req);
    bool failed = false;
    // Hash before any write: a password that cannot be hashed must not be
    // reported as changed.
    std::optional<std::string> hash;
    if (form.password) {
        try {
            hash = co_await auth::hash_password_async(ctx.state, std::move(*form.password));
        } catch (const std::exception&) {
            failed = true;
        }
    }
    if (!failed) {
        try {
            co_await user::update(*ctx.state.db, id, std::move(form.email), std::move(form.name),
                                  std::move(form.role));
            if (hash) co_await user::update_password(*ctx.state.db, id, std::move(*hash));
        } catch (const db::DbError&) {
            failed = true;
        }
    }
    if (failed) {
        auto stored = co_await find_or_none(ctx.state, id);
        co_return form_page(ctx.user(), std::move(stored), "Failed to update user.");
    }
    co_return http::redirect("/admin/users");
}

awaitable<http::Response> delete_user(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    if (id != ctx.user().id) {
        try {
            co_await user::delete_(*ctx.state.db, id);
        } catch (const db::DbError&) {
            // Still named by an order or attachment: the account stays.
        }
    }
    co_return http::redirect("/admin/users");
}

}  // namespace tarnwick::handlers::admin
