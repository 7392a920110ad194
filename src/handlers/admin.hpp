// User administration.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "web/context.hpp"
#include "http/response.hpp"

namespace tarnwick::handlers::admin {

using boost::asio::awaitable;

awaitable<http::Response> list_users(RequestContext& ctx);
awaitable<http::Response> new_user_form(RequestContext& ctx);
awaitable<http::Response> create_user(RequestContext& ctx);
awaitable<http::Response> edit_user_form(RequestContext& ctx);
awaitable<http::Response> update_user(RequestContext& ctx);
awaitable<http::Response> delete_user(RequestContext& ctx);
// POST /admin/users/:id/lock: the account can no longer sign in, and every
// session of it ends.
awaitable<http::Response> lock_user(RequestContext& ctx);

}  // namespace tarnwick::handlers::admin
