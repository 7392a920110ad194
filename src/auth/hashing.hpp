// Password hashing and checking on the hashing pool, off the I/O threads.
//
// Both share the pool's rules: when too many hashes wait already, or this one
// waited too long, they throw http::Rejection with a 503 answer carrying
// Retry-After; when the request's client has closed its connection they
// throw http::Abandon instead of hashing for nobody.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "http/request.hpp"
#include "web/state.hpp"

namespace tarnwick::auth {

// Runs check_password on the hashing pool. An unknown user (no stored hash)
// is checked against a dummy hash, so both cases take the same time; the
// answer is then false.
boost::asio::awaitable<bool> verify_password(const AppState& state, const http::Request& req, std::string password,
                                             std::optional<std::string> stored_hash);
// Runs hash_password on the hashing pool; throws PasswordError.
boost::asio::awaitable<std::string> hash_password_async(const AppState& state, const http::Request& req,
                                                        std::string password);

}  // namespace tarnwick::auth
