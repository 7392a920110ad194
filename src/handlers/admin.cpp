#include "handlers/admin.hpp"

#include "auth/hashing.hpp"
#include "http/form.hpp"
#include "http/path.hpp"
#include "models/lockout.hpp"
#include "models/user.hpp"
#include "templates/admin.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "web/policy.hpp"

namespace tarnwick::handlers::admin {

namespace user = models::user;
namespace lockout = models::lockout;
using templates::admin::UserFormTemplate;
using templates::admin::UserListTemplate;
using web::or_absent;

namespace {

constexpr http::FieldSpec kUserForm[] = {{"email", true}, {"name", true}, {"role", true}, {"password", false}};

// Locking out and unlocking are logged beside the sign-ins, for whoever
// reviews who could enter when.
constexpr std::string_view kAuthLog = "tarnwick::auth";

// A delete that the database refused comes back to the list with the
// account's id in the address ("/admin/users?refused=7"); the list names
// the account from its stored row, never from the address.
constexpr std::string_view kRefusedParameter = "refused";
constexpr http::FieldSpec kListQuery[] = {{kRefusedParameter, false}};

std::optional<std::int64_t> refused_id(const http::Request& req) {
    if (!req.query()) return std::nullopt;
    auto query = http::decode_fields(*req.query(), kListQuery, http::FormSource::query);
    auto value = query.take(kRefusedParameter);
    if (!value) return std::nullopt;
    return http::parse_i64(*value);
}

std::string refused_url(std::int64_t id) {
    return "/admin/users?" + std::string(kRefusedParameter) + "=" + std::to_string(id);
}

const User* listed(const std::vector<User>& users, std::int64_t id) {
    for (const auto& u : users) {
        if (u.id == id) return &u;
    }
    return nullptr;
}

// The list, with a message above it when there is one. Lock-out records
// that cannot be read leave out only who locked an account and when.
awaitable<http::Response> list_page(RequestContext& ctx, std::vector<User> users, std::optional<std::string> notice) {
    auto lockouts = co_await web::or_empty(lockout::list_all(ctx.db()));
    UserListTemplate page{std::move(users), ctx.user(), std::move(lockouts), std::move(notice)};
    co_return http::html(templates::admin::render(page));
}

// The notice for an account whose deletion was refused, as long as it is
// still true: the account exists and orders or files still name it.
awaitable<std::optional<std::string>> refusal_notice(RequestContext& ctx, const std::vector<User>& users,
                                                     std::int64_t id) {
    const User* u = listed(users, id);
    if (!u) co_return std::nullopt;
    auto named = co_await web::or_failed(user::is_named_by_records(ctx.db(), id));
    if (!named || !*named) co_return std::nullopt;
    co_return u->name + " has orders and cannot be deleted \xE2\x80\x94 lock the account instead";  // em dash
}

// Not a redirect as if it had worked: the administrator must know that the
// account is still open.
awaitable<http::Response> lock_failed_page(RequestContext& ctx, const User& u) {
    util::log_warn(kAuthLog, "locking out user {} failed: the database did not take the write", u.id);
    auto users = co_await web::or_empty(user::list_all(ctx.db()));
    std::optional<std::string> notice = u.name + " could not be locked out. Please try again.";
    co_return co_await list_page(ctx, std::move(users), std::move(notice));
}

std::string sessions_ended(std::optional<std::size_t> ended) {
    if (!ended) return "its sessions could not be ended now (they are refused)";
    return std::to_string(*ended) + (*ended == 1 ? " session ended" : " sessions ended");
}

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
    const std::string email = form.take_required("email");
    bool saved = co_await web::succeeded(
        user::update(ctx.db(), id, email, form.take_required("name"), form.take_required("role")));
    if (!saved) co_return false;
    if (!hash) co_return true;
    // A new password is also the way back into a locked-out account.
    auto unlocked = co_await web::or_failed(lockout::set_password(ctx.db(), id, std::move(*hash)));
    if (!unlocked) co_return false;
    if (*unlocked) {
        util::log_info(kAuthLog, "unlocked: user {}, e-mail {}, by user {} (a new password)", id,
                       util::quote_for_log(email), ctx.user().id);
    }
    // Whoever knew the old password is out at once: every session of the
    // user ends, but for the one making the change.
    auto ended = co_await web::or_failed(ctx.session.end_other_sessions_of(id));
    co_return ended.has_value();
}

}  // namespace

awaitable<http::Response> list_users(RequestContext& ctx) {
    auto users = co_await web::or_empty(user::list_all(ctx.db()));
    std::optional<std::string> notice;
    const auto refused = refused_id(ctx.req);
    if (refused) notice = co_await refusal_notice(ctx, users, *refused);
    co_return co_await list_page(ctx, std::move(users), std::move(notice));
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
    // One's own account stays, without a word.
    if (id == ctx.user().id) co_return http::redirect("/admin/users");
    // An account still named by an order or an attachment stays too (the
    // database refuses), and the list says so; other failures go unsaid.
    auto outcome = co_await web::or_failed(lockout::delete_user(ctx.db(), id));
    if (outcome == lockout::Deletion::still_named) co_return http::redirect(refused_url(id));
    co_return http::redirect("/admin/users");
}

awaitable<http::Response> lock_user(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    // Not one's own account: the last administrator could lock themself out.
    if (id == ctx.user().id) co_return http::redirect("/admin/users");
    auto found = co_await or_absent(user::find_by_id(ctx.db(), id));
    if (!found) co_return http::empty(http::Status::not_found);
    auto locked = co_await web::or_failed(lockout::lock(ctx.db(), id, ctx.user().id, ctx.user().name));
    if (!locked) co_return co_await lock_failed_page(ctx, *found);
    if (!*locked) co_return http::empty(http::Status::not_found);  // deleted meanwhile
    // Sessions end once the lock is stored, so that none opened meanwhile
    // survives it; the signed-in guard refuses a locked account in any case.
    auto ended = co_await web::or_failed(ctx.session.end_other_sessions_of(id));
    util::log_info(kAuthLog, "locked out: user {}, e-mail {}, by user {}; {}", id, util::quote_for_log(found->email),
                   ctx.user().id, sessions_ended(ended));
    co_return http::redirect("/admin/users");
}

}  // namespace tarnwick::handlers::admin
