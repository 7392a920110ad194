// The filters in front of guarded routes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "web/context.hpp"
#include "http/response.hpp"

namespace tarnwick::auth {

// Admits a request whose session names an existing user and attaches that
// user; otherwise 303 to "/login".
boost::asio::awaitable<std::optional<http::Response>> require_auth(RequestContext& ctx);
// Admits only a signed-in user whose role is exactly "admin"; otherwise 403.
boost::asio::awaitable<std::optional<http::Response>> require_admin(RequestContext& ctx);

}  // namespace tarnwick::auth
