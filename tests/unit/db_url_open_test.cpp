// What DATABASE_URL values really open: the options from parse_database_url
// handed to SQLite, on files in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "db/connection.hpp"
#include "db/url.hpp"
#include "support/files.hpp"

namespace tarnwick::db {
namespace {

namespace fs = std::filesystem;

class UrlOpen : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }
    // Back out of the folder before it is removed.
    void TearDown() override { fs::current_path(old_cwd_); }
    static Connection open(const std::string& url) { return Connection(parse_database_url(url)); }
    static void write_row(Connection& c) { c.exec("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1);"); }

    testing::TempDir dir_;
    fs::path old_cwd_;
};

TEST_F(UrlOpen, FilesLandWhereThePathSays) {
    fs::create_directory(dir_ / "sub");
    struct Case {
        std::string url;
        fs::path file;
    };
    const Case cases[] = {
        {"sqlite://rel.db", dir_ / "rel.db"},
        {"sqlite:plain.db", dir_ / "plain.db"},
        {"sqlite://./dot.db", dir_ / "dot.db"},
        {"sqlite://sub/nested.db", dir_ / "sub" / "nested.db"},
        {"sqlite://" + (dir_ / "abs.db").string(), dir_ / "abs.db"},
        {"sqlite:" + (dir_ / "abs2.db").string(), dir_ / "abs2.db"},
        {"sqlite://my%20db%3F.db", dir_ / "my db?.db"},
        {"sqlite://50%.db", dir_ / "50%.db"},
        {"sqlite://hash#1.db", dir_ / "hash#1.db"},
        {"sqlite://rwc.db?mode=rwc", dir_ / "rwc.db"},
    };
    for (const auto& c : cases) {
        {
            auto conn = open(c.url);
            write_row(conn);
        }
        EXPECT_TRUE(fs::is_regular_file(c.file)) << c.url;
    }
    // Nothing but the expected files (and the folder) was created.
    std::size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, std::size(cases));
}

TEST_F(UrlOpen, ReadOnlyAndReadWriteModesNeverCreate) {
    for (const char* url : {"sqlite://missing.db?mode=ro", "sqlite://missing.db?mode=rw"}) {
        EXPECT_THROW(open(url), DbError) << url;
        EXPECT_FALSE(fs::exists(dir_ / "missing.db")) << url;
    }
    {
        auto conn = open("sqlite://there.db");
        write_row(conn);
    }
    auto ro = open("sqlite://there.db?mode=ro");
    try {
        write_row(ro);
        ADD_FAILURE() << "wrote through mode=ro";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "attempt to write a readonly database");
    }
    auto rw = open("sqlite://there.db?mode=rw");
    EXPECT_NO_THROW(write_row(rw));
}

TEST_F(UrlOpen, MemoryDatabaseIsSharedByConnectionsOfOneUrlOnly) {
    auto options = parse_database_url("sqlite::memory:");
    Connection a(options), b(options);
    write_row(a);
    auto count = [](Connection& c) {
        auto st = c.prepare("SELECT count(*) FROM t");
        st->step();
        return st->get_int64(0);
    };
    EXPECT_EQ(count(b), 1);
    Connection other(parse_database_url("sqlite::memory:"));
    EXPECT_THROW(count(other), DbError);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(UrlOpen, BadUrlsAreRefusedBeforeAnyFileIsTouched) {
    for (const char* url : {"sqlite://t.db?foo=1", "sqlite://t.db?mode=rwx", "postgres://t.db", "sqlite://"}) {
        EXPECT_THROW(open(url), UrlError) << url;
    }
    EXPECT_TRUE(fs::is_empty(dir_));
    // A missing parent folder is a database error at open time.
    EXPECT_THROW(open("sqlite://no/such/dir/t.db"), DbError);
}

}  // namespace
}  // namespace tarnwick::db
