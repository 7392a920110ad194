// Start-up: from the configuration to a bound, serving server.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/config.hpp"
#include "web/state.hpp"
#include "http/server.hpp"

namespace tarnwick::app {

class Application {
public:
    // Steps after the configuration is read: upload directory, database,
    // migrations, first administrator, sessions, routes, listener. Throws on
    // any failure; nothing is served yet.
    static std::unique_ptr<Application> start(const Config& config, http::ServerOptions options = {});
    ~Application();

    http::tcp::endpoint endpoint() const { return server_->local_endpoint(); }
    const AppState& state() const { return state_; }
    // How many threads serve, hash and render: WORKER_THREADS, else the
    // CPUs the process may use.
    std::size_t worker_threads() const { return worker_threads_; }

    // Serves on `threads` threads, the calling thread among them, until a
    // stop signal (SIGTERM or SIGINT): then it stops accepting, lets the
    // requests in flight finish (for at most `grace`) and returns. A second
    // signal ends the process at once. The stop signals should be blocked
    // in every thread before start() (block_stop_signals()), so that none
    // arrives unhandled.
    void serve_until_signal(std::size_t threads, std::chrono::milliseconds grace = std::chrono::seconds(10));
    // For tests: serves on `threads` background threads (at least one) until
    // the object is destroyed.
    void serve_in_background(std::size_t threads);

private:
    Application() = default;

    // Starts the server on `threads` I/O threads in all: one io_context each,
    // ioc_ the first (it also holds the listener and the signal handling);
    // the caller runs ioc_ itself when `caller_serves`, else a new thread does.
    void launch(std::size_t threads, bool caller_serves);
    void stop_contexts();

    // Run by one thread each, so the scheduler's queue is never contended.
    // ioc_ goes first on destruction: an accept it still holds owns a socket
    // made for one of the others.
    std::vector<std::unique_ptr<boost::asio::io_context>> more_contexts_;
    boost::asio::io_context ioc_{1};
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running_;
    AppState state_;
    std::unique_ptr<http::Server> server_;
    std::vector<std::thread> threads_;
    std::size_t worker_threads_ = 1;
};

// Creates the first administrator when the users table is empty.
boost::asio::awaitable<void> seed_first_admin(db::Pool& pool, std::string email, std::optional<std::string> password);

// The thread count the settings ask for, or else the CPUs this process may
// use (its affinity and its cgroup's quota); logged, with where it came from.
std::size_t worker_thread_count(const Config& config);

// Blocks the stop signals in the calling thread (and the threads it makes
// afterwards) until serve_until_signal() takes them.
void block_stop_signals();

}  // namespace tarnwick::app
