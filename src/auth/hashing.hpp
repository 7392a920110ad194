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
#include <string_view>

#include "http/request.hpp"
#include "web/state.hpp"

namespace tarnwick::auth {

// Runs check_password on the hashing pool. An unknown user (no stored hash)
// and a stored string that is no PHC string (a locked-out account) are
// checked against a dummy hash, so all cases take the same time; the answer
// is then false. `client` (the client's address) may hold only its
// share of the pool's queue; beyond it the check is refused like one that
// finds the queue full.
boost::asio::awaitable<bool> verify_password(const AppState& state, const http::Request& req, std::string password,
                                             std::optional<std::string> stored_hash, std::string_view client);
// Runs hash_password on the hashing pool; throws PasswordError. Only
// signed-in administrators ask for it, so it is held to no client's share
// (an administrator behind the same address as a flood still gets through
// when the queue has room).
boost::asio::awaitable<std::string> hash_password_async(const AppState& state, const http::Request& req,
                                                        std::string password);

}  // namespace tarnwick::auth
