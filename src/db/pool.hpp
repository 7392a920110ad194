// A bounded pool of SQLite connections. Statements run on the pool's own
// threads, never on an I/O thread; callers await the result.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "util/blocking.hpp"

namespace tarnwick::db {

struct PoolOptions {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(600)};
    std::chrono::milliseconds max_lifetime{std::chrono::seconds(1800)};
};

class Pool;

// While it lives, `conn` refuses to wait for a lock and refuses statements
// that would write, both with a busy error (see Pool::read).
class ReadOnlyScope {
public:
    explicit ReadOnlyScope(Connection& conn) : conn_(conn) { conn_.set_read_only_path(true); }
    ~ReadOnlyScope() { conn_.set_read_only_path(false); }
    ReadOnlyScope(const ReadOnlyScope&) = delete;
    ReadOnlyScope& operator=(const ReadOnlyScope&) = delete;

private:
    Connection& conn_;
};

// A borrowed connection; goes back to the pool when destroyed.
class Lease {
public:
    Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_.get(); }

private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
};

class Pool {
public:
    // Opens one connection at once (and hands it back), so a database that
    // cannot be opened fails here.
    static std::shared_ptr<Pool> open(ConnectOptions connect, PoolOptions options = {});
    ~Pool();
    // Waits until the work handed to the pool's threads has run; nothing
    // runs on them afterwards. For shutting down while the executors that
    // work resumes on still exist.
    void finish() { threads_.join(); }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Runs work(Connection&) on a pool thread with a borrowed connection and
    // resumes the caller with its result (or its exception). Like
    // util::run_blocking, `work` must be a named local of the caller.
    template <class F>
    auto run(F& work) -> boost::asio::awaitable<std::invoke_result_t<F&, Connection&>> {
        // Time spent queued for a pool thread is time spent waiting for a
        // connection: both are bounded by the same acquire timeout.
        auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
        auto with_connection = [this, &work, deadline] {
            Lease lease = acquire(deadline);
            return work(*lease);
        };
        co_return co_await util::run_blocking(threads_.get_executor(), with_connection);
    }
    template <class F>
        requires(!std::is_lvalue_reference_v<F>)
    void run(F&&) = delete;

    // The same for work that only reads. When a connection is idle it runs
    // at once on the calling thread, without a thread switch, and never
    // waits there: the connection's busy handler is off, and a statement that
    // finds the database locked (a writer committing) or a connection that
    // would have to wait sends the whole work the way of run() above, with
    // its busy timeout and acquire timeout. A statement that would write
    // fails on this path and takes the same detour, so a misplaced write is
    // slow, never wrong. `work` may therefore run twice and must have no
    // effect but its result.
    template <class F>
    auto read(F& work) -> boost::asio::awaitable<std::invoke_result_t<F&, Connection&>> {
        using Result = std::invoke_result_t<F&, Connection&>;
        static_assert(!std::is_void_v<Result>, "a read returns what it read");
        std::optional<Result> result;
        if (auto lease = try_acquire()) {
            ReadOnlyScope scope(**lease);
            try {
                result.emplace(work(**lease));
            } catch (const DbError& e) {
                if (!is_busy(e)) throw;
            }
        }
        if (result) co_return std::move(*result);
        co_return co_await run(work);
    }
    template <class F>
        requires(!std::is_lvalue_reference_v<F>)
    void read(F&&) = delete;

    // Blocking borrow, for start-up code and for work already on a pool thread.
    Lease acquire(std::chrono::steady_clock::time_point deadline);
    Lease acquire() { return acquire(std::chrono::steady_clock::now() + options_.acquire_timeout); }
    // An idle connection, or nothing; never waits and never opens one.
    std::optional<Lease> try_acquire();

    const PoolOptions& options() const { return options_; }
    std::size_t open_connections() const;

private:
    Pool(ConnectOptions connect, PoolOptions options);
    friend class Lease;
    void release(std::unique_ptr<Connection> conn);

    struct Idle {
        std::unique_ptr<Connection> conn;
        std::chrono::steady_clock::time_point since;
    };

    ConnectOptions connect_;
    PoolOptions options_;
    boost::asio::thread_pool threads_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::vector<Idle> idle_;
    std::size_t open_ = 0;
};

using PoolPtr = std::shared_ptr<Pool>;

}  // namespace tarnwick::db
