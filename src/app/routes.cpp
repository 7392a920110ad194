#include "app/routes.hpp"

#include "auth/guards.hpp"
#include "auth/handlers.hpp"
#include "handlers/admin.hpp"
#include "handlers/attachments.hpp"
#include "handlers/orders.hpp"
#include "http/router.hpp"
#include "templates/layout.hpp"
#include "web/readiness.hpp"

namespace tarnwick::app {

namespace {

using boost::asio::awaitable;
using Router = http::Router<RequestContext>;
using boost::beast::http::verb;

awaitable<http::Response> health(RequestContext&) {
    co_return http::text(http::Status::ok, "ok");
}

// Whether the server can take writes now (for monitors and container
// engines): "/health" only says that it answers.
awaitable<http::Response> health_ready(RequestContext& ctx) {
    auto verdict = co_await ctx.state.readiness->verdict(ctx.state);
    if (verdict.ready) co_return http::text(http::Status::ok, "ready");
    co_return http::text(http::Status::service_unavailable, std::move(verdict.reason));
}

// The pages' own stylesheet. Its address carries a digest of the text, so
// a browser may keep it for good: a changed sheet has a new address.
awaitable<http::Response> stylesheet(RequestContext&) {
    http::Response res{http::Status::ok, 11};
    res.set(boost::beast::http::field::content_type, "text/css; charset=utf-8");
    res.set(boost::beast::http::field::cache_control, "public, max-age=31536000, immutable");
    res.body() = std::string(templates::app_stylesheet());
    co_return res;
}

std::shared_ptr<const Router> make_router() {
    namespace orders = handlers::orders;
    namespace attachments = handlers::attachments;
    namespace admin = handlers::admin;
    auto r = std::make_shared<Router>();

    auto order_group = r->group({auth::require_auth});
    r->route(order_group, verb::get, "/", orders::list);
    r->route(order_group, verb::get, "/orders/new", orders::new_form);
    r->route(order_group, verb::post, "/orders", orders::create);
    r->route(order_group, verb::get, "/orders/:id", orders::show);
    r->route(order_group, verb::get, "/orders/:id/edit", orders::edit_form);
    r->route(order_group, verb::post, "/orders/:id/update", orders::update);
    r->route(order_group, verb::post, "/orders/:id/delete", orders::delete_);
    r->route(order_group, verb::post, "/orders/:id/attachments", attachments::upload);
    r->route(order_group, verb::post, "/orders/:order_id/attachments/:aid/delete", attachments::delete_);
    r->route(order_group, verb::post, "/orders/:id/status", orders::set_status);
    r->route(order_group, verb::get, "/orders/:id/print", orders::print);
    // Stored customer files are for signed-in users only.
    r->route(order_group, verb::get, "/uploads/:filename", attachments::serve);

    auto admin_group = r->group({auth::require_auth, auth::require_admin});
    r->route(admin_group, verb::get, "/admin/users", admin::list_users);
    r->route(admin_group, verb::get, "/admin/users/new", admin::new_user_form);
    r->route(admin_group, verb::post, "/admin/users", admin::create_user);
    r->route(admin_group, verb::get, "/admin/users/:id/edit", admin::edit_user_form);
    r->route(admin_group, verb::post, "/admin/users/:id/update", admin::update_user);
    r->route(admin_group, verb::post, "/admin/users/:id/delete", admin::delete_user);
    r->route(admin_group, verb::post, "/admin/users/:id/lock", admin::lock_user);

    auto public_group = r->group({});
    r->route(public_group, verb::get, "/health", health);
    r->route(public_group, verb::get, "/health/ready", health_ready);
    r->route(public_group, verb::get, "/login", auth::login_page);
    r->route(public_group, verb::post, "/login", auth::login_post);
    r->route(public_group, verb::post, "/logout", auth::logout);
    r->route(public_group, verb::get, templates::app_stylesheet_path(), stylesheet);
    return r;
}

}  // namespace

http::AppHandler build_routes(AppState state, std::shared_ptr<session::Store> sessions) {
    auto shared_state = std::make_shared<const AppState>(std::move(state));
    auto router = make_router();
    return [shared_state, sessions, router](http::Request& req) -> awaitable<http::Response> {
        auto [cookie_present, id] = session::read_cookie(req);
        session::Session session(*sessions, cookie_present, id);
        RequestContext ctx{*shared_state, req, session, std::nullopt};
        http::Response res;
        try {
            res = co_await router->dispatch(ctx);
        } catch (const http::Abandon&) {
            throw;
        } catch (const std::exception&) {
            res = http::empty(http::Status::internal_server_error);
        }
        co_await session.finish(res);
        co_return res;
    };
}

}  // namespace tarnwick::app
