#include "auth/hashing.hpp"

#include "auth/password.hpp"
#include "http/response.hpp"
#include "util/work_queue.hpp"

namespace tarnwick::auth {

namespace {

const std::string& dummy_hash() {
    // Same parameters as real hashes, so a check against it costs the same.
    static const std::string hash = hash_password("tarnwick-dummy-password");
    return hash;
}

// A full queue drains in about a second (a few dozen hashes on each core);
// a client told to come back later than that finds room.
constexpr std::string_view kRetryAfter = "5";

// Runs `work` on the hashing pool for `req`'s client, within the share of
// `requester` (empty: no share). A full queue or share, or a job that waited
// too long, is answered at once with 503 and a hint when to come back; a
// client that has gone gets no hash and no answer.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_hashing_pool(const AppState& state, const http::Request& req,
                                                                  F& work, std::string_view requester) {
    auto& pool = state.workers->hashing;
    auto wanted = [&req] { return !req.client_gone(); };
    try {
        co_return co_await pool.run(work, wanted, requester);
    } catch (const util::Refused& refused) {
        if (refused.reason() == util::Refusal::unwanted) throw http::Abandon();
        http::Response busy = http::empty(http::Status::service_unavailable);
        busy.set(http::bhttp::field::retry_after, kRetryAfter);
        throw http::Rejection(std::move(busy));
    }
}

}  // namespace

boost::asio::awaitable<bool> verify_password(const AppState& state, const http::Request& req, std::string password,
                                             std::optional<std::string> stored_hash, std::string_view client) {
    if (req.client_gone()) throw http::Abandon();
    auto check = [&] { return check_password(password, stored_hash ? *stored_hash : dummy_hash()) && stored_hash; };
    co_return co_await on_hashing_pool(state, req, check, client);
}

boost::asio::awaitable<std::string> hash_password_async(const AppState& state, const http::Request& req,
                                                        std::string password) {
    if (req.client_gone()) throw http::Abandon();
    auto hash = [&] { return hash_password(password); };
    const std::string_view no_share;
    co_return co_await on_hashing_pool(state, req, hash, no_share);
}

}  // namespace tarnwick::auth
