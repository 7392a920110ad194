// A write while another connection (another process, to SQLite) holds the
// database's write lock: it waits up to the busy timeout for the lock and
// then gives up with SQLITE_BUSY. Short timeouts here; the server's own 5 s
// is checked where its pool opens connections.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <thread>

#include "db/connection.hpp"
#include "db/url.hpp"
#include "support/files.hpp"
#include "support/sqlite_probe.hpp"

namespace tarnwick::db {
namespace {

using namespace std::chrono_literals;

class BusyTimeout : public ::testing::Test {
protected:
    void SetUp() override { open(5000ms)->exec("CREATE TABLE t (x)"); }

    std::unique_ptr<Connection> open(std::chrono::milliseconds busy_timeout) {
        ConnectOptions options = parse_database_url("sqlite://" + file().string());
        options.busy_timeout = busy_timeout;
        return std::make_unique<Connection>(options);
    }
    std::filesystem::path file() const { return dir_ / "t.db"; }
    std::string rows() const { return testing::SqliteProbe(file()).scalar("SELECT count(*) FROM t"); }

    // Starts an insert on `conn` in the background; its result is the
    // extended error code, 0 when the row went in.
    static std::future<int> insert(Connection& conn) {
        return std::async(std::launch::async, [&conn] {
            try {
                conn.exec("INSERT INTO t VALUES (1)");
                return 0;
            } catch (const DbError& e) {
                return e.code();
            }
        });
    }

    testing::TempDir dir_;
};

TEST_F(BusyTimeout, TheOptionReachesTheConnection) {
    for (auto timeout : {0ms, 250ms, 5000ms}) {
        auto conn = open(timeout);
        auto st = conn->prepare("PRAGMA busy_timeout");
        ASSERT_TRUE(st->step());
        EXPECT_EQ(st->get_int64(0), timeout.count());
    }
}

TEST_F(BusyTimeout, WriteWaitsOutAShortLock) {
    auto writer = open(10s);
    testing::WriteLock lock(file());
    auto pending = insert(*writer);
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(pending.wait_for(0s), std::future_status::ready) << "a write finished under the lock";
    lock.release();
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(pending.get(), 0);
    EXPECT_EQ(rows(), "1");
}

TEST_F(BusyTimeout, WriteGivesUpOnALongLockWhileReadsGoOn) {
    auto writer = open(200ms);
    {
        testing::WriteLock lock(file());
        auto pending = insert(*writer);
        // Reads are not held up by the lock, on this connection or another.
        auto reader = open(200ms);
        auto st = reader->prepare("SELECT count(*) FROM t");
        ASSERT_TRUE(st->step());
        EXPECT_EQ(st->get_int64(0), 0);
        // The write ends by itself while the lock is still held.
        ASSERT_EQ(pending.wait_for(20s), std::future_status::ready) << "the write waits longer than its busy timeout";
        EXPECT_EQ(pending.get() & 0xFF, SQLITE_BUSY);
        EXPECT_EQ(rows(), "0");
    }
    // With the lock gone the same connection writes again.
    EXPECT_EQ(insert(*writer).get(), 0);
    EXPECT_EQ(rows(), "1");
}

// The one test for "locked": what the pool's read path, the backup and
// `check` treat as a wait rather than a fault.
TEST(IsBusy, EveryLockedCodeAndNothingElse) {
    struct Case {
        int code;
        bool busy;
    };
    const Case cases[] = {
        {SQLITE_BUSY, true},           {SQLITE_BUSY_SNAPSHOT, true}, {SQLITE_BUSY_RECOVERY, true},
        {SQLITE_BUSY_TIMEOUT, true},   {SQLITE_LOCKED, true},        {SQLITE_LOCKED_SHAREDCACHE, true},
        {0, false},                    {SQLITE_ERROR, false},        {SQLITE_READONLY, false},
        {SQLITE_CONSTRAINT_UNIQUE, false}, {SQLITE_CORRUPT, false},  {SQLITE_IOERR_LOCK, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_busy(c.code), c.busy) << c.code;
        EXPECT_EQ(is_busy(DbError("x", c.code)), c.busy) << c.code;
    }
}

}  // namespace
}  // namespace tarnwick::db
