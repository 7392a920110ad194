#include "auth/hashing.hpp"

#include "auth/password.hpp"
#include "util/blocking.hpp"

namespace tarnwick::auth {

namespace {

const std::string& dummy_hash() {
    // Same parameters as real hashes, so a check against it costs the same.
    static const std::string hash = hash_password("tarnwick-dummy-password");
    return hash;
}

}  // namespace

boost::asio::awaitable<bool> verify_password(const AppState& state, std::string password,
                                             std::optional<std::string> stored_hash) {
    auto check = [&] { return check_password(password, stored_hash ? *stored_hash : dummy_hash()) && stored_hash; };
    co_return co_await util::run_blocking(state.workers->hashing.get_executor(), check);
}

boost::asio::awaitable<std::string> hash_password_async(const AppState& state, std::string password) {
    auto hash = [&] { return hash_password(password); };
    co_return co_await util::run_blocking(state.workers->hashing.get_executor(), hash);
}

}  // namespace tarnwick::auth
