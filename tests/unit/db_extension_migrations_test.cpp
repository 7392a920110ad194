// The project's own migrations, run by the schema's runner on a ledger of
// their own: applied once beside the schema (whose ledger and tables stay
// exactly as they were), refused on a ledger that does not match, rolled
// back whole when a statement fails, and read by `check` without a write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/url.hpp"
#include "support/files.hpp"
#include "support/hex.hpp"
#include "support/sqlite_probe.hpp"

namespace tarnwick::db {
namespace {

using testing::hex;
using testing::Rows;

Migration make(std::int64_t version, const char* description, std::string_view sql) {
    return {version, description, sql, sha384(sql)};
}

// Two extension migrations as a later release might ship them.
const Migration kNotes = make(1, "create notes",
                              "CREATE TABLE notes (\n"
                              "    id INTEGER PRIMARY KEY,\n"
                              "    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,\n"
                              "    body TEXT NOT NULL\n"
                              ");\n");
const Migration kTags = make(2, "create tags", "CREATE TABLE tags (name TEXT);\nCREATE INDEX tags_name ON tags (name);\n");
const Migration kBoth[] = {kNotes, kTags};

class ExtensionMigrations : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }
    // A new connection, as after a restart, opened the way the server opens its pool's.
    void reopen(const std::string& name = "t.db") {
        conn_.reset();
        conn_ = std::make_unique<Connection>(parse_database_url("sqlite://" + (dir_ / name).string()));
    }
    Rows rows(const std::string& sql) { return testing::query_rows(conn_->handle(), sql); }
    std::string scalar(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() ? "" : r[0][0];
    }
    Rows ledger() { return rows("SELECT * FROM _tarnwick_extension_migrations ORDER BY version"); }
    // Everything a release without extensions looks at.
    Rows schema_and_its_ledger() {
        Rows all = rows("SELECT type, name, sql FROM sqlite_schema WHERE name IN ('users', 'orders', 'attachments', "
                        "'update_orders_updated_at', '_schema_migrations') ORDER BY name");
        for (auto& row : rows("SELECT version, description, success, hex(checksum) FROM _schema_migrations")) {
            all.push_back(row);
        }
        return all;
    }
    void run(std::span<const Migration> list) { run_migrations(*conn_, kExtensionLedger, list); }
    // The message a run stops with ("" when it runs through).
    std::string refusal(std::span<const Migration> list) {
        try {
            run(list);
            return "";
        } catch (const MigrationError& e) {
            return e.what();
        }
    }

    testing::TempDir dir_;
    std::unique_ptr<Connection> conn_;
};

TEST_F(ExtensionMigrations, AppliedOnceBesideTheSchemaWhichStaysAsItWas) {
    run_migrations(*conn_, migrations());
    const Rows schema = schema_and_its_ledger();
    run(kBoth);

    const Rows applied = ledger();
    ASSERT_EQ(applied.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& row = applied[i];  // version, description, installed_on, success, checksum, execution_time
        EXPECT_EQ(row[0], std::to_string(kBoth[i].version));
        EXPECT_EQ(row[1], kBoth[i].description);
        EXPECT_EQ(row[2].size(), 19u) << row[2];
        EXPECT_EQ(row[3], "1");
        EXPECT_EQ(row[4], hex(kBoth[i].checksum.data(), kBoth[i].checksum.size()));
        EXPECT_GE(std::stoll(row[5]), 0);
    }
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM (SELECT name FROM sqlite_schema WHERE name IN "
                     "('notes', 'tags', 'tags_name') ORDER BY name)"),
              "notes,tags,tags_name");
    EXPECT_EQ(schema_and_its_ledger(), schema) << "no row 4, no changed table";
    // The two ledgers are one layout under two names.
    EXPECT_EQ(scalar("SELECT sql FROM sqlite_schema WHERE name = '_schema_migrations'"),
              "CREATE TABLE _schema_migrations (\n"
              "    version BIGINT PRIMARY KEY,\n"
              "    description TEXT NOT NULL,\n"
              "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
              "    success BOOLEAN NOT NULL,\n"
              "    checksum BLOB NOT NULL,\n"
              "    execution_time BIGINT NOT NULL\n"
              ")");
    EXPECT_EQ(scalar("SELECT replace(sql, '_tarnwick_extension_migrations', '_schema_migrations') FROM sqlite_schema "
                     "WHERE name = '_tarnwick_extension_migrations'"),
              scalar("SELECT sql FROM sqlite_schema WHERE name = '_schema_migrations'"));

    // A restart applies nothing; a release without extensions starts on the file as before.
    reopen();
    run_migrations(*conn_, migrations());
    run(kBoth);
    EXPECT_EQ(ledger(), applied);
    EXPECT_EQ(schema_and_its_ledger(), schema);

    // A later release with one more migration applies only that one.
    const Migration more[] = {kNotes, kTags, make(3, "create marks", "CREATE TABLE marks (x);\n")};
    run(more);
    Rows now = ledger();
    EXPECT_EQ(now.size(), 3u);
    now.resize(2);
    EXPECT_EQ(now, applied);
}

TEST_F(ExtensionMigrations, AnEmptyListMakesTheLedgerAndNothingElse) {
    run_migrations(*conn_, migrations());
    const std::string before = scalar("SELECT group_concat(name) FROM sqlite_schema");
    run({});
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM sqlite_schema"),
              before + ",_tarnwick_extension_migrations,sqlite_autoindex__tarnwick_extension_migrations_1");
    EXPECT_TRUE(ledger().empty());
}

TEST_F(ExtensionMigrations, TheShippedOnesAreNumberedInOrder) {
    const auto list = extension_migrations();
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_GT(list[i].version, i == 0 ? 0 : list[i - 1].version) << list[i].description;
        EXPECT_FALSE(list[i].description.empty());
        EXPECT_EQ(list[i].checksum, sha384(list[i].sql)) << list[i].version;
    }
    // And they apply on the schema, twice without a change.
    run_migrations(*conn_, migrations());
    run(list);
    const Rows applied = ledger();
    EXPECT_EQ(applied.size(), list.size());
    run(list);
    EXPECT_EQ(ledger(), applied);
}

TEST_F(ExtensionMigrations, RefusesALedgerThatDoesNotMatchInTheirOwnWords) {
    const std::string changed = hex(sha384(std::string(kTags.sql) + " ").data(), 48);
    struct Case {
        const char* name;
        std::string tamper;
        std::span<const Migration> list;  // what the next run knows
        std::string message;
    };
    const Case cases[] = {
        {"unknown version below the newest known",
         "INSERT INTO _tarnwick_extension_migrations VALUES (0, 'other', CURRENT_TIMESTAMP, 1, x'00', 5)", kBoth,
         "extension migration 0 was previously applied but is missing in the resolved migrations"},
        {"changed text", "UPDATE _tarnwick_extension_migrations SET checksum = x'" + changed + "' WHERE version = 2",
         kBoth, "extension migration 2 was previously applied but has been modified"},
        {"partial row", "UPDATE _tarnwick_extension_migrations SET success = 0 WHERE version = 1", kBoth,
         "extension migration 1 is partially applied; fix and remove row from `_tarnwick_extension_migrations` "
         "table"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reopen("refuse" + std::to_string(++n) + ".db");
        run_migrations(*conn_, migrations());
        run(kBoth);
        if (!c.tamper.empty()) conn_->exec(c.tamper);
        const Rows before = ledger();
        // `check` reads the same verdict without writing anything.
        const LedgerState state = inspect_ledger(*conn_, kExtensionLedger, c.list);
        EXPECT_EQ(state.refusal.value_or(""), c.message);
        EXPECT_EQ(refusal(c.list), c.message);
        EXPECT_EQ(ledger(), before);
        // The schema's own run is not concerned.
        EXPECT_NO_THROW(run_migrations(*conn_, migrations()));
    }
}

// Going back one release: the file has migrations the binary does not know,
// numbered above all it knows. They are left alone (and reported), the
// known ones are checked as always, and nothing is written.
TEST_F(ExtensionMigrations, ANewerReleasesMigrationsAreLeftAlone) {
    run_migrations(*conn_, migrations());
    run(kBoth);
    conn_->exec("INSERT INTO _tarnwick_extension_migrations VALUES (7, 'later', CURRENT_TIMESTAMP, 1, x'00', 5)");
    const Rows before = ledger();
    const auto older = std::span(kBoth).first(1);
    EXPECT_EQ(run_migrations(*conn_, kExtensionLedger, older), (std::vector<std::int64_t>{2, 7}));
    EXPECT_EQ(ledger(), before);
    const LedgerState state = inspect_ledger(*conn_, kExtensionLedger, older);
    EXPECT_FALSE(state.refusal);
    EXPECT_EQ(state.applied, 1u);
    EXPECT_EQ(state.newer, (std::vector<std::int64_t>{2, 7}));
    // A known one that was changed is still refused.
    conn_->exec("UPDATE _tarnwick_extension_migrations SET checksum = x'00' WHERE version = 1");
    EXPECT_EQ(refusal(older), "extension migration 1 was previously applied but has been modified");
}

TEST_F(ExtensionMigrations, AFailingStatementUndoesItsMigrationAndNoOther) {
    const Migration broken[] = {kNotes, make(2, "broken", "CREATE TABLE half (x);\nCREATE TABLE (;\n")};
    run_migrations(*conn_, migrations());
    const std::string message = refusal(broken);
    EXPECT_TRUE(message.starts_with("while executing extension migration 2: ")) << message;
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_schema WHERE name = 'half'"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_schema WHERE name = 'notes'"), "1");
    EXPECT_EQ(scalar("SELECT group_concat(version) FROM _tarnwick_extension_migrations"), "1");
    EXPECT_NO_THROW(conn_->exec("BEGIN; COMMIT;")) << "no transaction left open";
}

TEST_F(ExtensionMigrations, InspectingCountsWhatIsAppliedAndWhatIsNotYet) {
    run_migrations(*conn_, migrations());
    const LedgerState none = inspect_ledger(*conn_, kExtensionLedger, kBoth);
    EXPECT_EQ(none.applied, 0u);
    EXPECT_EQ(none.pending, (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(none.refusal);
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_schema WHERE name = '_tarnwick_extension_migrations'"), "0")
        << "nothing written";

    run(std::span(kBoth).first(1));
    const LedgerState one = inspect_ledger(*conn_, kExtensionLedger, kBoth);
    EXPECT_EQ(one.applied, 1u);
    EXPECT_EQ(one.pending, (std::vector<std::int64_t>{2}));
    EXPECT_FALSE(one.refusal);

    const LedgerState schema = inspect_ledger(*conn_, kSchemaLedger, migrations());
    EXPECT_EQ(schema.applied, 3u);
    EXPECT_TRUE(schema.pending.empty());
    EXPECT_FALSE(schema.refusal);
}

}  // namespace
}  // namespace tarnwick::db
