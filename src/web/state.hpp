// The state every handler shares: immutable after start-up.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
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

// What one upload request may bring: its whole body, and how many files.
struct UploadLimits {
    std::uint64_t max_bytes = 2097152;
    std::size_t max_parts = 50;
};

struct AppState {
    db::PoolPtr db;
    std::string upload_dir;
    std::shared_ptr<Workers> workers;
    UploadLimits uploads;
};

}  // namespace tarnwick::web

namespace tarnwick {
using web::AppState;
}  // namespace tarnwick
