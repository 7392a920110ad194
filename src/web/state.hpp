// The state every handler shares: immutable after start-up.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "db/pool.hpp"
#include "http/client_address.hpp"
#include "util/limits.hpp"
#include "storage/thumbnails.hpp"
#include "util/work_queue.hpp"

namespace tarnwick::web {

// Thread pools for blocking work that must stay off the I/O threads.
struct Workers {
    static util::WorkQueueOptions hashing_options(std::size_t threads, std::function<void()> on_idle) {
        util::WorkQueueOptions options;
        options.on_idle = std::move(on_idle);
        // Sign-ins of a burst follow each other within milliseconds; a lone
        // one gives its memory back at once.
        options.idle_after = std::chrono::milliseconds(100);
        options.threads = threads;
        options.max_waiting = 16 * threads;
        // One client address (a flood of sign-ins from one place) waits in at
        // most a quarter of it; everyone else still finds room.
        options.max_waiting_per_requester = std::max<std::size_t>(options.max_waiting / 4, 1);
        options.max_wait = std::chrono::seconds(10);
        options.priority = util::ThreadPriority::low;
        return options;
    }

    static util::WorkQueueOptions rendering_options(std::size_t threads) {
        util::WorkQueueOptions options;
        options.threads = threads;
        options.max_waiting = 2 * threads;
        options.max_wait = std::chrono::seconds(30);
        options.priority = util::ThreadPriority::low;
        return options;
    }

    // `threads` hashing and as many rendering threads (one per CPU the
    // process may use, like the I/O threads). `hashing_idle` runs when
    // sign-ins pause (to give back the memory the hashes kept for the ones
    // that follow in a burst).
    explicit Workers(std::size_t threads, std::size_t file_threads, std::function<void()> hashing_idle = {})
        : hashing(hashing_options(threads, std::move(hashing_idle))),
          files(file_threads),
          rendering(rendering_options(threads)) {}
    // Argon2. A sign-in costs the client one small request and the server a
    // core for tens of milliseconds and 19 MiB, so the queue is short, a job
    // that waited for seconds is dropped (its client has likely given up),
    // and the threads run below the I/O threads' priority.
    util::WorkQueue hashing;
    boost::asio::thread_pool files;    // upload writes, reads and removals
    // Pages built from megabytes of text: each may take a core for a second
    // and hold hundreds of megabytes, so only a few render at once, below
    // the I/O threads' priority, and a few more wait.
    util::WorkQueue rendering;

    // Lets every job in flight end (each resumes its request on an I/O
    // context, which must still exist); nothing runs on the pools afterwards.
    void finish() {
        hashing.finish();
        files.join();
        rendering.finish();
    }
};

// What one upload request may bring: its whole body, and how many files.
struct UploadLimits {
    std::uint64_t max_bytes = util::kBodyLimit;
    std::size_t max_parts = 50;
};

class Readiness;

struct AppState {
    db::PoolPtr db;
    std::string upload_dir;
    std::shared_ptr<Workers> workers;
    std::string shop_name;  // printed on job sheets
    UploadLimits uploads;
    http::TrustedProxies trusted_proxies;  // whose forwarding headers name the client
    std::shared_ptr<Readiness> readiness;  // GET /health/ready's verdicts
    // Thumbnails of uploaded photos, made on the file workers.
    std::shared_ptr<storage::ThumbnailQueue> thumbnails;
};

}  // namespace tarnwick::web

namespace tarnwick {
using web::AppState;
}  // namespace tarnwick
