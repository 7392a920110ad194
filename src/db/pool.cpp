#include "db/pool.hpp"

namespace tarnwick::db {

Lease::~Lease() {
    if (pool_ != nullptr && conn_) pool_->release(std::move(conn_));
}

std::shared_ptr<Pool> Pool::open(ConnectOptions connect, PoolOptions options) {
    std::shared_ptr<Pool> pool(new Pool(std::move(connect), options));
    // Fail now, not at the first request, when the database cannot be opened.
    { Lease first = pool->acquire(); }
    return pool;
}

Pool::Pool(ConnectOptions connect, PoolOptions options)
    : connect_(std::move(connect)), options_(options), threads_(options.max_connections) {}

Pool::~Pool() {
    threads_.join();
}

std::size_t Pool::open_connections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

Lease Pool::acquire(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) throw DbError("pool timed out while waiting for an open connection");
        while (!idle_.empty()) {
            Idle candidate = std::move(idle_.back());
            idle_.pop_back();
            bool expired = now - candidate.since >= options_.idle_timeout ||
                           now - candidate.conn->opened_at() >= options_.max_lifetime;
            if (!expired) {
                lock.unlock();
                bool ok = candidate.conn->alive();
                lock.lock();
                if (ok) return Lease(this, std::move(candidate.conn));
            }
            lock.unlock();
            candidate.conn.reset();
            lock.lock();
            --open_;
        }
        if (open_ < options_.max_connections) {
            ++open_;
            lock.unlock();
            try {
                auto conn = std::make_unique<Connection>(connect_);
                return Lease(this, std::move(conn));
            } catch (...) {
                lock.lock();
                --open_;
                available_.notify_one();
                throw;
            }
        }
        available_.wait_until(lock, deadline);
    }
}

std::optional<Lease> Pool::try_acquire() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    Idle& candidate = idle_.back();
    // An expired connection is closed and replaced the usual way, on a pool thread.
    if (now - candidate.since >= options_.idle_timeout || now - candidate.conn->opened_at() >= options_.max_lifetime) {
        return std::nullopt;
    }
    std::unique_ptr<Connection> conn = std::move(candidate.conn);
    idle_.pop_back();
    return Lease(this, std::move(conn));
}

void Pool::release(std::unique_ptr<Connection> conn) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back({std::move(conn), std::chrono::steady_clock::now()});
    }
    available_.notify_one();
}

}  // namespace tarnwick::db
