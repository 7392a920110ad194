// Files attached to orders: upload, download, deletion.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "web/context.hpp"
#include "http/response.hpp"

namespace tarnwick::handlers::attachments {

using boost::asio::awaitable;

awaitable<http::Response> upload(RequestContext& ctx);
awaitable<http::Response> serve(RequestContext& ctx);
awaitable<http::Response> delete_(RequestContext& ctx);

}  // namespace tarnwick::handlers::attachments
