#include "db/url.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sqlite3.h>

namespace tarnwick::db {
namespace {

constexpr int base = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int create = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

TEST(ParseDatabaseUrl, Accepted) {
    struct Case {
        std::string_view url;
        std::string_view filename;
        int flags;
    };
    const Case cases[] = {
        {"sqlite://tarnwick.db", "file:tarnwick.db", base | create},
        {"sqlite:tarnwick.db", "file:tarnwick.db", base | create},
        {"SQLite://data/t.db", "file:data/t.db", base | create},
        {"sqlite:///var/lib/t.db", "file:/var/lib/t.db", base | create},
        {"sqlite:/var/lib/t.db", "file:/var/lib/t.db", base | create},
        {"sqlite:////srv/t.db", "file:////srv/t.db", base | create},  // path "//srv/t.db", empty authority
        {"sqlite://./t.db", "file:./t.db", base | create},
        {"sqlite://my%20db%3F.db", "file:my%20db%3F.db", base | create},
        {"sqlite://a%2Fb", "file:a/b", base | create},
        {"sqlite://50%.db", "file:50%25.db", base | create},  // stray % kept literally
        {"sqlite://x#y.db", "file:x%23y.db", base | create},
        {"sqlite://a+b,c=d&e.db", "file:a+b,c=d&e.db", base | create},
        {"sqlite:///var/lib/x%3Fy.db?mode=ro", "file:/var/lib/x%3Fy.db?mode=ro", base | SQLITE_OPEN_READONLY},
        {"sqlite://t.db?mode=rw", "file:t.db?mode=rw", base | SQLITE_OPEN_READWRITE},
        {"sqlite://t.db?mode=rwc", "file:t.db?mode=rwc", base | create},
        {"sqlite://t.db?mode=memory", "file:t.db?mode=memory", base | create | SQLITE_OPEN_MEMORY},
        {"sqlite://t.db?cache=shared", "file:t.db?cache=shared", base | create | SQLITE_OPEN_SHAREDCACHE},
        {"sqlite://t.db?cache=private", "file:t.db?cache=private", base | create | SQLITE_OPEN_PRIVATECACHE},
        {"sqlite://t.db?immutable=true", "file:t.db?immutable=1", base | create},
        {"sqlite://t.db?immutable=0", "file:t.db?immutable=0", base | create},
        {"sqlite://t.db?vfs=unix-dotfile", "file:t.db?vfs=unix-dotfile", base | create},
        {"sqlite://t.db?", "file:t.db", base | create},
        {"sqlite://t.db?&&mode=ro&", "file:t.db?mode=ro", base | SQLITE_OPEN_READONLY},
        {"sqlite://t.db?mode=rw&mode=ro", "file:t.db?mode=ro", base | SQLITE_OPEN_READONLY},
        {"sqlite://t.db?vfs=unix&immutable=1&cache=shared&mode=ro",
         "file:t.db?mode=ro&cache=shared&immutable=1&vfs=unix",
         base | SQLITE_OPEN_READONLY | SQLITE_OPEN_SHAREDCACHE},
        {"sqlite://t.db?mo%64e=r%6F", "file:t.db?mode=ro", base | SQLITE_OPEN_READONLY},
    };
    for (const auto& c : cases) {
        const ConnectOptions o = parse_database_url(c.url);
        EXPECT_EQ(o.filename, c.filename) << c.url;
        EXPECT_EQ(o.flags, c.flags) << c.url;
        EXPECT_EQ(o.busy_timeout, std::chrono::seconds(5)) << c.url;
    }
}

TEST(ParseDatabaseUrl, NamesTheFileAndWhetherItIsNeverWritten) {
    struct Case {
        std::string_view url;
        std::string_view path;
        bool read_only;
    };
    const Case cases[] = {
        {"sqlite://tarnwick.db", "tarnwick.db", false},
        {"sqlite:///var/lib/x%3Fy.db?mode=ro", "/var/lib/x?y.db", true},
        {"sqlite:////srv/t.db", "//srv/t.db", false},
        {"sqlite://t.db?mode=rw", "t.db", false},
        {"sqlite://t.db?immutable=true", "t.db", true},
        {"sqlite://t.db?immutable=1&mode=rwc", "t.db", true},
        {"sqlite://t.db?immutable=0", "t.db", false},
        {"sqlite://t.db?mode=ro&mode=rw", "t.db", false},
        {"sqlite://t.db?mode=memory", "", false},
        {"sqlite::memory:", "", false},
    };
    for (const auto& c : cases) {
        const ConnectOptions o = parse_database_url(c.url);
        EXPECT_EQ(o.path, c.path) << c.url;
        EXPECT_EQ(o.read_only, c.read_only) << c.url;
    }
}

TEST(ParseDatabaseUrl, MemoryDatabasesAreNamedSharedAndDistinct) {
    const ConnectOptions a = parse_database_url("sqlite::memory:");
    const ConnectOptions b = parse_database_url("sqlite://:memory:");
    for (const auto& o : {a, b}) {
        EXPECT_TRUE(o.filename.starts_with("file:tarnwick-memory-")) << o.filename;
        EXPECT_TRUE(o.filename.ends_with("?mode=memory&cache=shared")) << o.filename;
        EXPECT_EQ(o.flags, base | create | SQLITE_OPEN_MEMORY | SQLITE_OPEN_SHAREDCACHE);
    }
    EXPECT_NE(a.filename, b.filename);

    const ConnectOptions priv = parse_database_url("sqlite::memory:?cache=private");
    EXPECT_TRUE(priv.filename.ends_with("?mode=memory&cache=private")) << priv.filename;
}

TEST(ParseDatabaseUrl, Rejected) {
    struct Case {
        std::string_view url;
        std::string_view message;
    };
    const Case cases[] = {
        {"sqlite://t.db?foo=1", "unknown query parameter `foo` while parsing connection URL"},
        {"sqlite://t.db?mode=ro&journal_mode=wal", "unknown query parameter `journal_mode` while parsing connection URL"},
        {"sqlite://t.db?mode=rwx", "invalid value `rwx` for query parameter `mode` while parsing connection URL"},
        {"sqlite://t.db?mode", "invalid value `` for query parameter `mode` while parsing connection URL"},
        {"sqlite://t.db?mode=RO", "invalid value `RO` for query parameter `mode` while parsing connection URL"},
        {"sqlite://t.db?cache=none", "invalid value `none` for query parameter `cache` while parsing connection URL"},
        {"sqlite://t.db?immutable=yes", "invalid value `yes` for query parameter `immutable` while parsing connection URL"},
        {"sqlite://t.db?vfs=", "invalid value `` for query parameter `vfs` while parsing connection URL"},
        {"sqlite://", "invalid connection URL: the database path is empty"},
        {"sqlite:", "invalid connection URL: the database path is empty"},
        {"sqlite://?mode=ro", "invalid connection URL: the database path is empty"},
        {"sqlite://a%00b", "invalid connection URL: the database path contains a NUL byte"},
        {"postgres://user:secret@host/db", "unsupported connection URL scheme `postgres`: the URL must start with `sqlite:`"},
        {"sqlite3://t.db", "unsupported connection URL scheme `sqlite3`: the URL must start with `sqlite:`"},
        {"tarnwick.db", "invalid connection URL: it must start with `sqlite:`"},
        {"", "invalid connection URL: it must start with `sqlite:`"},
    };
    for (const auto& c : cases) {
        try {
            parse_database_url(c.url);
            ADD_FAILURE() << "accepted: " << c.url;
        } catch (const UrlError& e) {
            EXPECT_EQ(std::string_view(e.what()), c.message) << c.url;
        }
    }
}

TEST(ParseDatabaseUrl, SurvivesArbitraryInput) {
    std::mt19937 rng(99);
    using namespace std::string_literals;
    const std::string alphabet = "sqlite:/?&=%0aFmoderwc#\x00\xFF"s;
    for (int round = 0; round < 5000; ++round) {
        std::string url = round % 2 ? "sqlite:" : "";
        for (std::size_t n = rng() % 24; n > 0; --n) url += alphabet[rng() % alphabet.size()];
        try {
            const ConnectOptions o = parse_database_url(url);
            EXPECT_TRUE(o.filename.starts_with("file:")) << url;
            EXPECT_EQ(o.filename.find('\0'), std::string::npos) << url;
            EXPECT_EQ(o.filename.find('#'), std::string::npos) << url;
        } catch (const UrlError&) {
        }
    }
}

}  // namespace
}  // namespace tarnwick::db
