// Password hashing and checking on the hashing pool, off the I/O threads.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "web/state.hpp"

namespace tarnwick::auth {

// Runs check_password on the hashing pool. An unknown user (no stored hash)
// is checked against a dummy hash, so both cases take the same time; the
// answer is then false.
boost::asio::awaitable<bool> verify_password(const AppState& state, std::string password,
                                             std::optional<std::string> stored_hash);
// Runs hash_password on the hashing pool; throws PasswordError.
boost::asio::awaitable<std::string> hash_password_async(const AppState& state, std::string password);

}  // namespace tarnwick::auth
