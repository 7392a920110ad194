#include "handlers/admin.hpp"

#include "auth/hashing.hpp"
#include "http/form.hpp"
#include "http/path.hpp"
#include "models/user.hpp"
#include "templates/admin.hpp"
#include "web/policy.hpp"

namespace tarnwick::handlers::admin {

namespace user = models::user;
using templates::admin::UserFormTemplate;
using web::or_absent;

namespace {

constexpr http::FieldSpec kUserForm[] = {{"email", true}, {"name", true}, {"role", true}, {"password", false}};

// Absent and empty both mean that no password was given.
std::optional<std::string> new_password(http::FormFields& form) {
    auto password = form.take("password");
    if (password && password->empty()) password.reset();
    return password;
}

http::Response form_page(const RequestContext& ctx, std::optional<User> edited, std::optional<std::string> error) {
    return http::html(templates::admin::render(UserFormTemplate{ctx.user(), std::move(edited), std::move(error)}));
}

// A hash, or nullopt when hashing failed. A busy hashing pool and a client
// that has gone end the request as they end a sign-in.
awaitable<std::optional<std::string>> try_hash(const RequestContext& ctx, std::string password) {
    try {
        co_return co_await auth::hash_password_async(ctx.state, ctx.req, std::move(password));
    } catch (const http::Rejection&) {
        throw;
    } catch (const http::Abandon&) {
        throw;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// The user form's changes to user `id`, step by step; false at the first
// step that fails. The password is hashed before any write: one that cannot
// be hashed must not be reported as changed.
awaitable<bool> apply_update(RequestContext& ctx, std::int64_t id, http::FormFields& form) {
    std::optional<std::string> hash;
    if (auto password = new_password(form)) {
        hash = co_await try_hash(ctx, std::move(*password));
        if (!hash) co_return false;
    }
    bool saved = co_await web::succeeded(user::update(ctx.db(), id, form.take_required("email"),
                                                      form.take_required("name"), form.take_required("role")));
    if (!saved) co_return false;
    if (!hash) co_return true;
    saved = co_await web::succeeded(user::update_password(ctx.db(), id, std::move(*hash)));
    if (!saved) co_return false;
    // Whoever knew the old password is out at once: every session of the
    // user ends, but for the one making the change.
    auto ended = co_await web::or_failed(ctx.session.end_other_sessions_of(id));
    co_return ended.has_value();
}

}  // namespace

awaitable<http::Response> list_users(RequestContext& ctx) {
    auto users = co_await web::or_empty(user::list_all(ctx.db()));
    co_return http::html(templates::admin::render(templates::admin::UserListTemplate{std::move(users), ctx.user()}));
}

awaitable<http::Response> new_user_form(RequestContext& ctx) { co_return form_page(ctx, std::nullopt, std::nullopt); }

awaitable<http::Response> edit_user_form(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto found = co_await or_absent(user::find_by_id(ctx.db(), id));
    if (!found) co_return http::empty(http::Status::not_found);
    co_return form_page(ctx, std::move(found), std::nullopt);
}

awaitable<http::Response> create_user(RequestContext& ctx) {
    auto form = co_await http::read_form(ctx.req, kUserForm);
    auto password = new_password(form);
    if (!password) co_return form_page(ctx, std::nullopt, "Password is required for new users.");
    auto hash = co_await try_hash(ctx, std::move(*password));
    if (!hash) co_return form_page(ctx, std::nullopt, "Failed to hash password.");
    bool created = co_await web::succeeded(user::create(ctx.db(), form.take_required("email"),
                                                        form.take_required("name"), std::move(*hash),
                                                        form.take_required("role")));
    if (!created) {
        co_return form_page(ctx, std::nullopt, "Failed to create user. Email may already be in use.");
    }
    co_return http::redirect("/admin/users");
}

awaitable<http::Response> update_user(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto form = co_await http::read_form(ctx.req, kUserForm);
    bool updated = co_await apply_update(ctx, id, form);
    if (!updated) {
        auto stored = co_await or_absent(user::find_by_id(ctx.db(), id));
        co_return form_page(ctx, std::move(stored), "Failed to update user.");
    }
    co_return http::redirect("/admin/users");
}

awaitable<http::Response> delete_user(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    // One's own account stays; an account still named by an order or an
    // attachment stays too (the database refuses).
    if (id != ctx.user().id) co_await web::ignoring_failure(user::delete_(ctx.db(), id));
    co_return http::redirect("/admin/users");
}

}  // namespace tarnwick::handlers::admin
