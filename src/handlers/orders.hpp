// The order pages: list, detail, form, saving and deletion.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "web/context.hpp"
#include "http/response.hpp"

namespace tarnwick::handlers::orders {

using boost::asio::awaitable;

awaitable<http::Response> list(RequestContext& ctx);
awaitable<http::Response> show(RequestContext& ctx);
awaitable<http::Response> new_form(RequestContext& ctx);
awaitable<http::Response> edit_form(RequestContext& ctx);
awaitable<http::Response> create(RequestContext& ctx);
awaitable<http::Response> update(RequestContext& ctx);
awaitable<http::Response> delete_(RequestContext& ctx);
// One-click status change from the detail page (POST /orders/:id/status).
awaitable<http::Response> set_status(RequestContext& ctx);
// The printable job sheet (GET /orders/:id/print).
awaitable<http::Response> print(RequestContext& ctx);

}  // namespace tarnwick::handlers::orders
