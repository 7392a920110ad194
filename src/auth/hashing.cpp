#include "auth/hashing.hpp"

#include "auth/password.hpp"
#include "http/response.hpp"
#include "web/work.hpp"

namespace tarnwick::auth {

namespace {

const std::string& dummy_hash() {
    // Same parameters as real hashes, so a check against it costs the same.
    static const std::string hash = hash_password("tarnwick-dummy-password");
    return hash;
}

// A full queue drains in about a second (a few dozen hashes on each core);
// a client told to come back later than that finds room.
constexpr std::chrono::seconds kHashingRetry{5};

}  // namespace

boost::asio::awaitable<bool> verify_password(const AppState& state, const http::Request& req, std::string password,
                                             std::optional<std::string> stored_hash, std::string_view client) {
    if (req.client_gone()) throw http::Abandon();
    // A stored string that can never match (a locked-out account's, or one
    // damaged by hand) costs the same check as an unknown user: how long a
    // refusal takes tells nothing about the account.
    auto check = [&] {
        const bool usable = stored_hash && parse_phc(*stored_hash).has_value();
        return check_password(password, usable ? *stored_hash : dummy_hash()) && usable;
    };
    co_return co_await web::run_for_client(state.workers->hashing, req, check, kHashingRetry, client);
}

boost::asio::awaitable<std::string> hash_password_async(const AppState& state, const http::Request& req,
                                                        std::string password) {
    if (req.client_gone()) throw http::Abandon();
    auto hash = [&] { return hash_password(password); };
    // Password changes come from signed-in administrators: they take no
    // client's share, only room in the queue.
    co_return co_await web::run_for_client(state.workers->hashing, req, hash, kHashingRetry);
}

}  // namespace tarnwick::auth
