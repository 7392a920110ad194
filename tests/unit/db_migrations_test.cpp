// The migration run against real database files: the ledger it writes, the
// refusals on a ledger that does not match, rollback of a failed migration,
// and what the resulting schema enforces.
#include "db/migrations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/url.hpp"
#include "support/files.hpp"
#include "support/hex.hpp"
#include "support/sqlite_probe.hpp"

namespace tarnwick::db {
namespace {

namespace fs = std::filesystem;

using testing::hex;

// Every row of a query on the connection itself, each column as text (NULL
// as "NULL", blobs as hex).
std::vector<std::vector<std::string>> rows(Connection& conn, const std::string& sql) {
    return testing::query_rows(conn.handle(), sql);
}

std::string scalar(Connection& conn, const std::string& sql) {
    auto r = rows(conn, sql);
    return r.empty() ? "" : r[0][0];
}

class Migrations : public ::testing::Test {
protected:
    // A connection opened the way the server opens its pool's connections.
    std::unique_ptr<Connection> open(const std::string& name = "t.db") {
        return std::make_unique<Connection>(parse_database_url("sqlite://" + (dir_ / name).string()));
    }
    std::vector<std::vector<std::string>> ledger(Connection& conn) {
        return rows(conn, "SELECT * FROM _schema_migrations ORDER BY version");
    }

    testing::TempDir dir_;
};

TEST_F(Migrations, EmbeddedTextsAreTheReleasedOnes) {
    struct Expected {
        std::int64_t version;
        std::string_view description;
        std::size_t length;
        std::string_view sha384;
    };
    const Expected expected[] = {
        {1, "create users", 302,
         "16029a70f974affa22e9b8decf20b6a74e0b8c354a1877a7ea4bc4a1e28d66d1015d56278c73120c036e8f6022ef962b"},
        {2, "create orders", 626,
         "3846a58533d2af4f67a9d63113e8f4017cc61c05ed4f535a672a69f8078774fafc0c54f3e636a7386324436b30573638"},
        {3, "create attachments", 334,
         "2393aed0c56661b25c41f52dfee0eabdff9679a881e4bc2e7f175be10c9e82539873ec89a31b81f240f052f6601ff44e"},
    };
    auto list = migrations();
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& m = list[i];
        EXPECT_EQ(m.version, expected[i].version);
        EXPECT_EQ(m.description, expected[i].description);
        EXPECT_EQ(m.sql.size(), expected[i].length) << m.version;
        EXPECT_EQ(hex(m.checksum.data(), m.checksum.size()), expected[i].sha384) << m.version;
        auto digest = sha384(m.sql);
        EXPECT_EQ(hex(digest.data(), digest.size()), expected[i].sha384) << m.version;
    }
}

TEST_F(Migrations, FreshDatabaseGetsThreeLedgerRowsAndASecondRunChangesNothing) {
    auto conn = open();
    run_migrations(*conn, migrations());

    auto before = ledger(*conn);
    ASSERT_EQ(before.size(), 3u);
    const char* descriptions[] = {"create users", "create orders", "create attachments"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& row = before[i];  // version, description, installed_on, success, checksum, execution_time
        const auto& m = migrations()[i];
        EXPECT_EQ(row[0], std::to_string(i + 1));
        EXPECT_EQ(row[1], descriptions[i]);
        EXPECT_EQ(row[2].size(), 19u) << row[2];  // YYYY-MM-DD HH:MM:SS
        EXPECT_EQ(row[3], "1");
        EXPECT_EQ(row[4], hex(m.checksum.data(), m.checksum.size()));
        EXPECT_GE(std::stoll(row[5]), 0);
    }
    EXPECT_EQ(scalar(*conn, "SELECT group_concat(typeof(checksum) || length(checksum)) FROM _schema_migrations"),
              "blob48,blob48,blob48");
    EXPECT_EQ(scalar(*conn, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                            "WHERE name IN ('users','orders','attachments','update_orders_updated_at') ORDER BY name)"),
              "attachments,orders,update_orders_updated_at,users");

    // The ledger's own layout: name, declared type, not null, default, primary key.
    auto columns = rows(*conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('_schema_migrations')");
    const std::vector<std::vector<std::string>> expected_columns = {
        {"version", "BIGINT", "0", "NULL", "1"},
        {"description", "TEXT", "1", "NULL", "0"},
        {"installed_on", "TIMESTAMP", "1", "CURRENT_TIMESTAMP", "0"},
        {"success", "BOOLEAN", "1", "NULL", "0"},
        {"checksum", "BLOB", "1", "NULL", "0"},
        {"execution_time", "BIGINT", "1", "NULL", "0"},
    };
    EXPECT_EQ(columns, expected_columns);

    // Second start, on a new connection as after a restart.
    conn.reset();
    auto again = open();
    run_migrations(*again, migrations());
    EXPECT_EQ(ledger(*again), before);
}

TEST_F(Migrations, RefusesALedgerThatDoesNotMatch) {
    const std::string changed_2 = hex(sha384(std::string(migrations()[1].sql) + " ").data(), 48);
    struct Case {
        const char* name;
        std::string tamper;
        std::string message;
    };
    const Case cases[] = {
        {"unknown version", "INSERT INTO _schema_migrations VALUES (4, 'later', CURRENT_TIMESTAMP, 1, x'00', 5)",
         "migration 4 was previously applied but is missing in the resolved migrations"},
        {"changed text", "UPDATE _schema_migrations SET checksum = x'" + changed_2 + "' WHERE version = 2",
         "migration 2 was previously applied but has been modified"},
        {"shorter checksum",
         "UPDATE _schema_migrations SET checksum = substr(checksum, 1, 47) WHERE version = 2",
         "migration 2 was previously applied but has been modified"},
        {"partial row", "UPDATE _schema_migrations SET success = 0 WHERE version = 3",
         "migration 3 is partially applied; fix and remove row from `_schema_migrations` table"},
        {"lowest partial row first", "UPDATE _schema_migrations SET success = 0 WHERE version >= 2",
         "migration 2 is partially applied; fix and remove row from `_schema_migrations` table"},
        {"partial before unknown",
         "INSERT INTO _schema_migrations VALUES (9, 'later', CURRENT_TIMESTAMP, 1, x'00', 5);"
         "UPDATE _schema_migrations SET success = 0 WHERE version = 3",
         "migration 3 is partially applied; fix and remove row from `_schema_migrations` table"},
        {"unknown before modified",
         "INSERT INTO _schema_migrations VALUES (0, 'earlier', CURRENT_TIMESTAMP, 1, x'00', 5);"
         "UPDATE _schema_migrations SET checksum = x'00' WHERE version = 1",
         "migration 0 was previously applied but is missing in the resolved migrations"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto conn = open("refuse" + std::to_string(++n) + ".db");
        run_migrations(*conn, migrations());
        conn->exec(c.tamper);
        auto before = ledger(*conn);
        try {
            run_migrations(*conn, migrations());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const MigrationError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        EXPECT_EQ(ledger(*conn), before) << c.name;
    }
}

TEST_F(Migrations, AModifiedMigrationStopsTheOnesAfterIt) {
    auto conn = open();
    run_migrations(*conn, migrations().first(2));
    conn->exec("UPDATE _schema_migrations SET checksum = zeroblob(48) WHERE version = 2");
    EXPECT_THROW(run_migrations(*conn, migrations()), MigrationError);
    EXPECT_EQ(scalar(*conn, "SELECT group_concat(version) FROM _schema_migrations"), "1,2");
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'attachments'"), "0");
}

TEST_F(Migrations, ExistingSchemaWithoutLedgerFailsOnTheTriggerAfterCommittingVersionOne) {
    auto conn = open();
    for (const auto& m : migrations()) conn->exec(m.sql);
    try {
        run_migrations(*conn, migrations());
        FAIL() << "no error";
    } catch (const MigrationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "while executing migration 2: trigger update_orders_updated_at already exists");
    }
    EXPECT_EQ(scalar(*conn, "SELECT group_concat(version) FROM _schema_migrations"), "1");
    EXPECT_EQ(scalar(*conn, "SELECT execution_time >= 0 FROM _schema_migrations"), "1");
}

TEST_F(Migrations, AFailedMigrationIsRolledBackWhole) {
    // The second statement of version 2 fails after the first one ran.
    const Migration broken[] = {
        migrations()[0],
        {2, "broken", "CREATE TABLE half (x);\nCREATE TABLE (;\n", sha384("irrelevant")},
    };
    auto conn = open();
    try {
        run_migrations(*conn, broken);
        FAIL() << "no error";
    } catch (const MigrationError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("while executing migration 2: ")) << e.what();
    }
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'half'"), "0");
    EXPECT_EQ(scalar(*conn, "SELECT group_concat(version) FROM _schema_migrations"), "1");
    // Nothing is left open: the connection can start a transaction of its own.
    EXPECT_NO_THROW(conn->exec("BEGIN; COMMIT;"));

    // A failing ledger insert is the driver's error as it is, and undoes the
    // migration's statements too.
    auto other = open("ledger.db");
    other->exec(
        "CREATE TABLE _schema_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on "
        "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, "
        "execution_time BIGINT NOT NULL);"
        "CREATE TRIGGER refuse BEFORE INSERT ON _schema_migrations BEGIN SELECT RAISE(ABORT, 'ledger is locked'); "
        "END;");
    try {
        run_migrations(*other, migrations());
        FAIL() << "no error";
    } catch (const MigrationError& e) {
        FAIL() << "wrapped: " << e.what();
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "ledger is locked");
    }
    EXPECT_EQ(scalar(*other, "SELECT count(*) FROM sqlite_master WHERE name = 'users'"), "0");
}

class Schema : public Migrations {
protected:
    void SetUp() override {
        Migrations::SetUp();
        conn_ = open();
        run_migrations(*conn_, migrations());
        conn_->exec(
            "INSERT INTO users (id, email, name, password_hash) VALUES (1, 'a@x', 'A', 'h'), (2, 'b@x', 'B', 'h');"
            "INSERT INTO orders (id, customer_name, job_description, created_by, created_at, updated_at) "
            "VALUES (10, 'C', 'J', 1, '2000-01-01 00:00:00', '2000-01-01 00:00:00');");
    }
    // Runs `sql`; returns "" on success, else the driver's message.
    std::string attempt(const std::string& sql) {
        try {
            conn_->exec(sql);
            return "";
        } catch (const DbError& e) {
            return e.what();
        }
    }
    std::unique_ptr<Connection> conn_;
};

TEST_F(Schema, AnyUpdateOfAnOrderMovesUpdatedAt) {
    conn_->exec("UPDATE orders SET status = status WHERE id = 10");
    EXPECT_EQ(scalar(*conn_, "SELECT updated_at >= datetime('now', '-60 seconds') AND updated_at <= datetime('now') "
                             "AND length(updated_at) = 19 FROM orders"),
              "1");
    EXPECT_EQ(scalar(*conn_, "SELECT created_at FROM orders"), "2000-01-01 00:00:00");
    // Setting updated_at explicitly is overridden by the trigger too.
    conn_->exec("UPDATE orders SET updated_at = '1999-01-01 00:00:00' WHERE id = 10");
    EXPECT_NE(scalar(*conn_, "SELECT updated_at FROM orders"), "1999-01-01 00:00:00");
}

TEST_F(Schema, ConstraintsAndDefaults) {
    struct Case {
        std::string sql;
        std::string error;  // "" when the statement must succeed
    };
    const Case cases[] = {
        {"INSERT INTO users (email, name, password_hash, role) VALUES ('c@x', 'C', 'h', 'superuser')",
         "CHECK constraint failed: role IN ('admin', 'user')"},
        {"INSERT INTO users (email, name, password_hash, role) VALUES ('c@x', 'C', 'h', 'Admin')",
         "CHECK constraint failed: role IN ('admin', 'user')"},
        {"INSERT INTO users (email, name, password_hash) VALUES ('a@x', 'dup', 'h')",
         "UNIQUE constraint failed: users.email"},
        {"INSERT INTO users (email, name, password_hash) VALUES ('A@x', 'case differs', 'h')", ""},
        {"INSERT INTO orders (customer_name, job_description, created_by, status) VALUES ('C', 'J', 1, 'done')",
         "CHECK constraint failed: status IN ('new', 'wip', 'completed')"},
        {"INSERT INTO orders (customer_name, job_description, created_by, status) VALUES ('C', 'J', 1, 'WIP')",
         "CHECK constraint failed: status IN ('new', 'wip', 'completed')"},
        {"INSERT INTO orders (customer_name, job_description, created_by) VALUES ('C', 'J', 99)",
         "FOREIGN KEY constraint failed"},
        {"INSERT INTO attachments (order_id, filename, original_name, uploaded_by) VALUES (99, 'f', 'o', 1)",
         "FOREIGN KEY constraint failed"},
        {"INSERT INTO attachments (order_id, filename, original_name, uploaded_by) VALUES (10, 'f', 'o', 99)",
         "FOREIGN KEY constraint failed"},
        {"INSERT INTO orders (customer_name, job_description, created_by) VALUES ('C', NULL, 1)",
         "NOT NULL constraint failed: orders.job_description"},
    };
    for (const auto& c : cases) EXPECT_EQ(attempt(c.sql), c.error) << c.sql;

    EXPECT_EQ(scalar(*conn_, "SELECT role || ' ' || length(created_at) FROM users WHERE id = 1"), "user 19");
    conn_->exec("INSERT INTO orders (id, customer_name, job_description, created_by) VALUES (11, 'C', 'J', 2)");
    EXPECT_EQ(scalar(*conn_, "SELECT status || ' ' || (created_at = updated_at) || ' ' || "
                             "ifnull(customer_phone, 'NULL') || ifnull(due_date, 'NULL') FROM orders WHERE id = 11"),
              "new 1 NULLNULL");
}

TEST_F(Schema, DeletingAnOrderCascadesButReferencedUsersStay) {
    conn_->exec(
        "INSERT INTO orders (id, customer_name, job_description, created_by) VALUES (11, 'C', 'J', 1);"
        "INSERT INTO attachments (order_id, filename, original_name, uploaded_by) VALUES "
        "(10, 'a', 'a', 1), (10, 'b', 'b', 2), (11, 'c', 'c', 1);");

    // User 1 created orders; user 2 only uploaded a file to one of them.
    EXPECT_EQ(attempt("DELETE FROM users WHERE id = 1"), "FOREIGN KEY constraint failed");
    EXPECT_EQ(attempt("DELETE FROM users WHERE id = 2"), "FOREIGN KEY constraint failed");
    EXPECT_EQ(scalar(*conn_, "SELECT count(*) FROM users"), "2");

    conn_->exec("DELETE FROM orders WHERE id = 10");
    EXPECT_EQ(scalar(*conn_, "SELECT group_concat(filename) FROM attachments"), "c");
    // With its attachment gone, user 2 is no longer referenced.
    EXPECT_EQ(attempt("DELETE FROM users WHERE id = 2"), "");
}

}  // namespace
}  // namespace tarnwick::db
