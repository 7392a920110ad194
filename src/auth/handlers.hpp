// Signing in and out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/response.hpp"
#include "web/context.hpp"

namespace tarnwick::auth {

boost::asio::awaitable<http::Response> login_page(RequestContext& ctx);
boost::asio::awaitable<http::Response> login_post(RequestContext& ctx);
boost::asio::awaitable<http::Response> logout(RequestContext& ctx);

}  // namespace tarnwick::auth
