// The state every handler shares: immutable after start-up.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <string>

#include "db/pool.hpp"

namespace tarnwick::web {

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
    std::string shop_name;  // printed on job sheets
};

}  // namespace tarnwick::web

namespace tarnwick {
using web::AppState;
}  // namespace tarnwick
