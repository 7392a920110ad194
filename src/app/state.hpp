// What every handler receives: the shared state (immutable after start-up)
// and the per-request context.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "http/request.hpp"
#include "models/user.hpp"
#include "session/session.hpp"

namespace tarnwick::app {

// Thread pools for blocking work that must stay off the I/O threads.
struct Workers {
    explicit Workers(std::size_t hashing_threads, std::size_t file_threads)
        : hashing(hashing_threads), files(file_threads) {}
    boost::asio::thread_pool hashing;  // Argon2: bounded, so sign-in bursts queue here
    boost::asio::thread_pool files;    // upload writes, reads and removals
};

struct AppState {
    db::PoolPtr db;
    std::string upload_dir;
    std::shared_ptr<Workers> workers;
};

struct RequestContext {
    const AppState& state;
    http::Request& req;
    session::Session& session;
    // Set by the signed-in guard; present in every guarded handler.
    std::optional<User> current_user;

    const User& user() const { return *current_user; }
};

}  // namespace tarnwick::app

namespace tarnwick {
using app::AppState;
using app::RequestContext;
}  // namespace tarnwick
