// The connection pool: its bound, its wait, the settings of every connection
// it opens, and the prepared-statement cache of a connection.
#include "db/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <thread>

#include "db/url.hpp"
#include "util/blocking.hpp"
#include "support/files.hpp"

namespace tarnwick::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t pragma(Connection& c, const char* sql) {
    auto st = c.prepare(sql);
    EXPECT_TRUE(st->step()) << sql;
    return st->get_int64(0);
}

class PoolTest : public ::testing::Test {
protected:
    PoolPtr open(PoolOptions options = {}) { return Pool::open(parse_database_url(url_), options); }

    testing::TempDir dir_;
    std::string url_ = "sqlite://" + (dir_ / "t.db").string();
};

TEST_F(PoolTest, OpeningCreatesTheFileAndKeepsOneIdleConnection) {
    auto pool = open();
    EXPECT_TRUE(fs::is_regular_file(dir_ / "t.db"));
    EXPECT_EQ(pool->open_connections(), 1u);
    EXPECT_EQ(pool->options().max_connections, 5u);
    EXPECT_EQ(pool->options().acquire_timeout, 30s);
    EXPECT_EQ(pool->options().idle_timeout, 600s);
    EXPECT_EQ(pool->options().max_lifetime, 1800s);

    EXPECT_THROW(Pool::open(parse_database_url("sqlite://" + (dir_ / "no" / "t.db").string())), DbError);
}

TEST_F(PoolTest, AtMostFiveConnectionsEachWithForeignKeysAndBusyTimeout) {
    auto pool = open(PoolOptions{.acquire_timeout = 300ms});
    std::vector<Lease> leases;
    for (int i = 0; i < 5; ++i) leases.push_back(pool->acquire());
    EXPECT_EQ(pool->open_connections(), 5u);
    for (auto& lease : leases) {
        EXPECT_EQ(pragma(*lease, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(pragma(*lease, "PRAGMA busy_timeout"), 5000);
    }

    // A sixth borrower waits and gives up with an error when nothing comes back.
    try {
        pool->acquire();
        ADD_FAILURE() << "a sixth connection was handed out";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "pool timed out while waiting for an open connection");
    }
    EXPECT_EQ(pool->open_connections(), 5u);

    // A waiting borrower gets the connection that is given back.
    auto waiting = open(PoolOptions{.acquire_timeout = 30s});
    std::vector<Lease> all;
    for (int i = 0; i < 5; ++i) all.push_back(waiting->acquire());
    Connection* returned = &*all.back();
    std::thread giver([&] {
        std::this_thread::sleep_for(50ms);
        all.pop_back();
    });
    Lease got = waiting->acquire();
    giver.join();
    EXPECT_EQ(&*got, returned);
    EXPECT_EQ(waiting->open_connections(), 5u);
}

TEST_F(PoolTest, ExpiredIdleConnectionsAreReplacedNotCounted) {
    auto keep = open();
    {
        Lease l = keep->acquire();
        l->exec("CREATE TEMP TABLE mine (x)");
    }
    {
        Lease l = keep->acquire();  // the same connection: its temp table is there
        EXPECT_EQ(pragma(*l, "SELECT count(*) FROM temp.sqlite_master WHERE name = 'mine'"), 1);
    }
    auto expire = open(PoolOptions{.idle_timeout = 0ms});
    {
        Lease l = expire->acquire();
        l->exec("CREATE TEMP TABLE mine (x)");
    }
    Lease fresh = expire->acquire();
    EXPECT_EQ(pragma(*fresh, "SELECT count(*) FROM temp.sqlite_master WHERE name = 'mine'"), 0);
    EXPECT_EQ(expire->open_connections(), 1u);
}

TEST_F(PoolTest, RunNeverHasMoreThanFiveStatementsInFlight) {
    auto pool = open();
    boost::asio::io_context ioc;
    std::atomic<int> active{0}, peak{0}, done{0};
    for (int i = 0; i < 12; ++i) {
        boost::asio::co_spawn(
            ioc,
            [&]() -> boost::asio::awaitable<void> {
                auto work = [&](Connection& c) {
                    int now = ++active;
                    int seen = peak.load();
                    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::sleep_for(20ms);
                    --active;
                    return pragma(c, "PRAGMA foreign_keys");
                };
                auto fk = co_await pool->run(work);
                EXPECT_EQ(fk, 1);
                ++done;
            },
            boost::asio::detached);
    }
    ioc.run();
    EXPECT_EQ(done, 12);
    EXPECT_LE(peak, 5);
    EXPECT_LE(pool->open_connections(), 5u);

    // An error inside the work reaches the awaiting caller.
    bool caught = false;
    boost::asio::co_spawn(
        ioc,
        [&]() -> boost::asio::awaitable<void> {
            auto work = [](Connection& c) { c.exec("SELECT * FROM nowhere"); };
            try {
                co_await pool->run(work);
            } catch (const DbError& e) {
                caught = std::string(e.what()) == "no such table: nowhere";
            }
        },
        boost::asio::detached);
    ioc.restart();
    ioc.run();
    EXPECT_TRUE(caught);
}

// GCC 12 destroys closure temporaries of a co_await full-expression twice; a
// work lambda that owns a string then frees it twice (ASan reports it). run()
// accepts only a named local, so the dangerous call does not compile.
template <class P>
concept RunsTemporaryWork = requires(P& pool) { pool.run([s = std::string()](Connection&) { return s.size(); }); };
static_assert(!RunsTemporaryWork<Pool>);

TEST_F(PoolTest, WorkOwningMemoryComesBackIntact) {
    auto pool = open();
    boost::asio::io_context ioc;
    std::size_t total = 0;
    boost::asio::co_spawn(
        ioc,
        [&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < 50; ++i) {
                auto work = [text = std::string(100 + i, 'x')](Connection& c) {
                    return text.size() + static_cast<std::size_t>(pragma(c, "PRAGMA foreign_keys"));
                };
                const std::size_t got = co_await pool->run(work);
                total += got;
            }
        },
        boost::asio::detached);
    ioc.run();
    EXPECT_EQ(total, 50u * 100 + 49 * 50 / 2 + 50);
}

TEST(Connection, StatementCacheIsKeyedByTheText) {
    Connection c(parse_database_url("sqlite::memory:"));
    // Two different texts in buffers at the same address must not share a statement.
    std::string sql = "SELECT 1";
    EXPECT_EQ(pragma(c, sql.c_str()), 1);
    sql = "SELECT 2";
    EXPECT_EQ(pragma(c, sql.c_str()), 2);
    // The same text from another buffer reuses the prepared statement.
    std::string copy = "SELECT 2";
    auto a = &*c.prepare(sql.c_str());
    auto b = &*c.prepare(copy.c_str());
    EXPECT_EQ(a, b);
}

// Where a read ran, and what it saw.
struct ReadOutcome {
    std::thread::id thread;
    std::int64_t rows = -1;
    bool done = false;
    std::string error;
};

// pool->read of a row count, recording the thread of its last attempt.
boost::asio::awaitable<void> count_rows(Pool& pool, const char* sql, ReadOutcome& out) {
    auto work = [&out, sql](Connection& c) {
        out.thread = std::this_thread::get_id();
        return pragma(c, sql);
    };
    try {
        std::int64_t rows = co_await pool.read(work);
        out.rows = rows;
    } catch (const DbError& e) {
        out.error = e.what();
    }
    out.done = true;
}

TEST_F(PoolTest, ReadsRunInPlaceAndNeverWaitThere) {
    // In rollback mode, where a committing writer shuts readers out (in WAL
    // mode nothing another process does keeps a reader waiting for long).
    ConnectOptions rollback = parse_database_url(url_);
    rollback.wal = false;
    auto pool = Pool::open(rollback);
    {
        Lease l = pool->acquire();
        l->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2)");
    }
    const auto here = std::this_thread::get_id();
    auto read_now = [&](const char* sql) {
        ReadOutcome out;
        util::run_now(count_rows(*pool, sql, out));
        return out;
    };

    // An idle connection: the read runs on the caller's thread.
    auto plain = read_now("SELECT count(*) FROM t");
    EXPECT_EQ(plain.rows, 2);
    EXPECT_EQ(plain.thread, here);

    // Another connection prepares a write (RESERVED): reads still run in place.
    Connection other(rollback);
    other.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (3)");
    auto during_reserved = read_now("SELECT count(*) FROM t");
    EXPECT_EQ(during_reserved.rows, 2) << "the uncommitted row is not seen";
    EXPECT_EQ(during_reserved.thread, here);
    other.exec("COMMIT");

    // A writer holds the database whole: the caller's thread does not wait;
    // the read waits on a pool thread and succeeds once the lock goes.
    other.exec("BEGIN EXCLUSIVE");
    boost::asio::io_context ioc;
    ReadOutcome locked;
    boost::asio::co_spawn(ioc, count_rows(*pool, "SELECT count(*) FROM t", locked), boost::asio::detached);
    auto start = std::chrono::steady_clock::now();
    ioc.run_for(300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the caller's thread was held";
    EXPECT_FALSE(locked.done);
    other.exec("COMMIT");
    ioc.run_for(10s);
    ASSERT_TRUE(locked.done);
    EXPECT_EQ(locked.rows, 3) << locked.error;
    EXPECT_NE(locked.thread, here);

    // Errors other than a lock reach the caller as they do from run().
    auto missing = read_now("SELECT count(*) FROM nowhere");
    EXPECT_EQ(missing.error, "no such table: nowhere");

    // A statement that writes is not run in place; it takes the pool's way.
    auto writes = read_now("INSERT INTO t VALUES (4) RETURNING 1");
    EXPECT_EQ(writes.rows, 1);
    EXPECT_NE(writes.thread, here);

    // With every connection lent out, the read waits for one on a pool thread.
    std::vector<Lease> all;
    for (int i = 0; i < 5; ++i) all.push_back(pool->acquire());
    ReadOutcome crowded;
    boost::asio::co_spawn(ioc, count_rows(*pool, "SELECT count(*) FROM t", crowded), boost::asio::detached);
    ioc.restart();
    ioc.run_for(100ms);
    EXPECT_FALSE(crowded.done);
    all.pop_back();
    ioc.run_for(10s);
    EXPECT_EQ(crowded.rows, 4);
    EXPECT_NE(crowded.thread, here);
    for (auto& lease : all) EXPECT_EQ(pragma(*lease, "PRAGMA busy_timeout"), 5000) << "the handler is back on";
}

}  // namespace
}  // namespace tarnwick::db
