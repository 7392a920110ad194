// Signing in and out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "web/context.hpp"
#include "http/response.hpp"

namespace tarnwick::auth {

boost::asio::awaitable<http::Response> login_page(RequestContext& ctx);
boost::asio::awaitable<http::Response> login_post(RequestContext& ctx);
boost::asio::awaitable<http::Response> logout(RequestContext& ctx);

// Runs check_password on the hashing pool; an unknown user is checked
// against a dummy hash so both cases take the same time.
boost::asio::awaitable<bool> verify_password(const AppState& state, std::string password,
                                             std::optional<std::string> stored_hash);
// Runs hash_password on the hashing pool; throws PasswordError.
boost::asio::awaitable<std::string> hash_password_async(const AppState& state, std::string password);

}  // namespace tarnwick::auth
