// The journal the server's connections run with: the write-ahead log with a
// sync at every commit, switched on for a file an older release left in
// rollback mode, kept off where the URL only reads; and the two operations
// that must see past the log: the backup copy and the checkpoint.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "db/maintenance.hpp"
#include "db/pool.hpp"
#include "db/url.hpp"
#include "support/files.hpp"
#include "support/sqlite_probe.hpp"

namespace tarnwick::db {
namespace {

namespace fs = std::filesystem;

std::string scalar(Connection& conn, const std::string& sql) { return testing::query_rows(conn.handle(), sql)[0][0]; }

// Bytes 18 and 19 of the header: 1 for a rollback journal, 2 for WAL.
std::string format_bytes(const fs::path& file) {
    const std::string header = testing::read_file(file).substr(0, 20);
    return std::to_string(int(header[18])) + "," + std::to_string(int(header[19]));
}

// The rows of `table` in a copy of `file` alone, in a folder of its own:
// what the main file holds without any log beside it.
std::string rows_in_file_alone(const fs::path& file, const std::string& table) {
    testing::TempDir alone;
    fs::copy_file(file, alone / "copy.db");
    return testing::SqliteProbe(alone / "copy.db").scalar("SELECT count(*) FROM " + table);
}

class Journal : public ::testing::Test {
protected:
    std::string url(const std::string& query = "") const { return "sqlite://" + file().string() + query; }
    fs::path file() const { return dir_ / "t.db"; }

    // A file as an older release leaves it: rollback journal, one table, two rows.
    void make_rollback_file() const {
        ConnectOptions old;
        old.filename = file().string();
        old.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        Connection conn(old);
        conn.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);");
        ASSERT_EQ(conn.journal_mode(), "delete");
    }

    testing::TempDir dir_;
};

TEST_F(Journal, EveryConnectionOfTheServersUrlWritesAheadAndSyncsEachCommit) {
    auto pool = Pool::open(parse_database_url(url()));
    std::vector<Lease> all;
    for (int i = 0; i < 5; ++i) all.push_back(pool->acquire());
    for (auto& lease : all) {
        EXPECT_EQ(lease->journal_mode(), "wal");
        EXPECT_EQ(scalar(*lease, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(scalar(*lease, "PRAGMA synchronous"), "2") << "FULL";
    }
    all[0]->exec("CREATE TABLE t (x)");
    EXPECT_EQ(format_bytes(file()), "2,2");
}

TEST_F(Journal, AFileInRollbackModeSwitchesOnItsFirstOpenAndKeepsItsRows) {
    make_rollback_file();
    EXPECT_EQ(format_bytes(file()), "1,1");
    {
        Connection conn(parse_database_url(url()));
        EXPECT_EQ(conn.journal_mode(), "wal");
        EXPECT_EQ(scalar(conn, "SELECT count(*) FROM t"), "2");
    }
    EXPECT_EQ(format_bytes(file()), "2,2");
    // The mode is the file's: a plain open (any SQLite program) finds it too.
    EXPECT_EQ(testing::SqliteProbe(file()).scalar("PRAGMA journal_mode"), "wal");
}

TEST_F(Journal, UrlsThatOnlyReadOpenInTheModeTheFileHas) {
    struct Case {
        const char* query;
        bool wal_file;         // the file was switched to WAL before
        const char* journal;   // what the connection runs with
    };
    const Case cases[] = {
        {"?mode=ro", false, "delete"},
        {"?immutable=true", false, "delete"},
        {"?mode=ro", true, "wal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + (c.wal_file ? " on a WAL file" : " on a rollback file"));
        fs::remove(file());
        make_rollback_file();
        if (c.wal_file) {
            Connection switches(parse_database_url(url()));
        }
        const std::string before = format_bytes(file());

        Connection conn(parse_database_url(url(c.query)));
        EXPECT_TRUE(conn.read_only());
        EXPECT_EQ(conn.journal_mode(), c.journal);
        EXPECT_EQ(scalar(conn, "SELECT count(*) FROM t"), "2");
        EXPECT_EQ(checkpoint_wal(conn).complete, true) << "nothing to do, and no error";
        EXPECT_EQ(format_bytes(file()), before) << "a reading URL never changes the file";
    }

    // A memory database has no log; it works as it always did.
    Connection memory(parse_database_url("sqlite::memory:"));
    EXPECT_EQ(memory.journal_mode(), "memory");
    EXPECT_FALSE(memory.read_only());
    EXPECT_NO_THROW(memory.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
}

TEST_F(Journal, TheBackupHoldsCommitsStillInTheLogAndIsOneFileByItself) {
    auto pool = Pool::open(parse_database_url(url()));
    Lease writer = pool->acquire();
    writer->exec("CREATE TABLE t (x)");
    ASSERT_TRUE(checkpoint_wal(*writer).complete);
    for (int i = 0; i < 20; ++i) writer->exec("INSERT INTO t VALUES (randomblob(100))");
    // Nothing has copied these commits into the main file yet.
    ASSERT_GT(fs::file_size(dir_ / "t.db-wal"), 0u);
    ASSERT_EQ(rows_in_file_alone(file(), "t"), "0");

    testing::TempDir saved;
    online_backup(*writer, saved / "copy.db", std::chrono::seconds(5));
    EXPECT_EQ(fs::directory_iterator(saved)->path().filename(), "copy.db");
    EXPECT_EQ(std::distance(fs::directory_iterator(saved), fs::directory_iterator()), 1) << "no log beside it";
    EXPECT_EQ(format_bytes(saved / "copy.db"), "1,1") << "in rollback mode";
    EXPECT_EQ(rows_in_file_alone(saved / "copy.db", "t"), "20");

    // It opens read-only, as the backup's own check does, and leaves nothing behind.
    ConnectOptions read_only;
    read_only.filename = (saved / "copy.db").string();
    read_only.flags = SQLITE_OPEN_READONLY;
    {
        Connection copy(read_only);
        EXPECT_EQ(scalar(copy, "PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(saved), fs::directory_iterator()), 1);
}

TEST_F(Journal, TheCheckpointPutsEveryCommitIntoTheFileAndEmptiesTheLog) {
    auto pool = Pool::open(parse_database_url(url()));
    Lease writer = pool->acquire();
    writer->exec("CREATE TABLE t (x)");
    for (int i = 0; i < 10; ++i) writer->exec("INSERT INTO t VALUES (1)");
    // Waits for a reader as long as its busy timeout: short here.
    ConnectOptions impatient = parse_database_url(url());
    impatient.busy_timeout = std::chrono::milliseconds(100);
    Connection checkpointer(impatient);

    // A reader still at an older state keeps the newer commits in the log.
    Lease reader = pool->acquire();
    reader->exec("BEGIN");
    EXPECT_EQ(scalar(*reader, "SELECT count(*) FROM t"), "10");
    writer->exec("INSERT INTO t VALUES (2)");
    Checkpoint held = checkpoint_wal(checkpointer);
    EXPECT_FALSE(held.complete);
    EXPECT_LT(held.copied, held.log_frames);
    reader->exec("COMMIT");

    Checkpoint done = checkpoint_wal(checkpointer);
    EXPECT_TRUE(done.complete);
    EXPECT_EQ(fs::file_size(dir_ / "t.db-wal"), 0u) << "truncated";
    EXPECT_EQ(rows_in_file_alone(file(), "t"), "11");
}

}  // namespace
}  // namespace tarnwick::db
