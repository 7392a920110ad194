// Whether a database takes a write, asked without changing it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "db/connection.hpp"
#include "db/maintenance.hpp"
#include "db/url.hpp"
#include "support/files.hpp"
#include "support/sqlite_probe.hpp"

namespace tarnwick::db {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class WriteProbe : public ::testing::Test {
protected:
    void SetUp() override {
        Connection conn(parse_database_url(url("")));
        conn.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1); PRAGMA user_version = 7");
    }
    std::string url(const std::string& query) const { return "sqlite://" + (dir_ / "t.db").string() + query; }
    // SQLite's reason, or "" when the probe passed.
    static std::string probe(Connection& conn, std::chrono::milliseconds wait = 100ms) {
        try {
            probe_write(conn, wait);
            return "";
        } catch (const DbError& e) {
            return e.what();
        }
    }

    testing::TempDir dir_;
};

TEST_F(WriteProbe, AWritableDatabasePassesUnchanged) {
    Connection conn(parse_database_url(url("")));
    EXPECT_EQ(probe(conn), "");
    EXPECT_FALSE(fs::exists(dir_ / "t.db-journal")) << "the journal it made is gone";
    testing::SqliteProbe look(dir_ / "t.db");
    EXPECT_EQ(look.scalar("PRAGMA user_version"), "7");
    EXPECT_EQ(look.scalar("SELECT count(*) FROM t"), "1");
    EXPECT_EQ(probe(conn), "") << "and again, on the same connection";
    conn.exec("INSERT INTO t VALUES (2)");  // no transaction left open
}

TEST_F(WriteProbe, ReadOnlyOpeningsAreRefused) {
    for (const char* query : {"?mode=ro", "?immutable=1"}) {
        Connection conn(parse_database_url(url(query)));
        EXPECT_EQ(probe(conn), "attempt to write a readonly database") << query;
    }
}

TEST_F(WriteProbe, AFileTheUserCannotWriteIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes to a read-only file anyway";
    fs::permissions(dir_ / "t.db", fs::perms::owner_read);
    Connection conn(parse_database_url(url("")));
    EXPECT_EQ(probe(conn), "attempt to write a readonly database");
    fs::permissions(dir_ / "t.db", fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WriteProbe, AnotherWritersLockIsWaitedForOnlyAsLongAsAsked) {
    ConnectOptions options = parse_database_url(url(""));
    options.busy_timeout = 5000ms;
    Connection conn(options);
    {
        testing::WriteLock lock(dir_ / "t.db");
        EXPECT_EQ(probe(conn, 50ms), "database is locked");
    }
    {
        auto st = conn.prepare("PRAGMA busy_timeout");
        ASSERT_TRUE(st->step());
        EXPECT_EQ(st->get_int64(0), 5000) << "the connection's own wait comes back";
    }
    EXPECT_EQ(probe(conn), "") << "the lock is gone";
}

}  // namespace
}  // namespace tarnwick::db
