// The order list's one statement: the unfiltered list word for word, values
// that only ever reach SQLite as bound parameters, and the narrowings
// combined with each other, also where no page combines them yet.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "models/order.hpp"
#include "support/files.hpp"
#include "support/sqlite_probe.hpp"
#include "util/blocking.hpp"

namespace tarnwick::models::order {
namespace {

TEST(ListStatement, WithoutFilterIsTheListOfEveryOrderWordForWord) {
    const ListStatement st = list_statement(OrderFilter{});
    EXPECT_EQ(st.sql,
              "SELECT id, customer_name, customer_phone, customer_email, job_description, due_date, status, "
              "created_by, created_at, updated_at FROM orders ORDER BY CASE status WHEN 'new' THEN 0 WHEN 'wip' "
              "THEN 1 ELSE 2 END, due_date ASC NULLS LAST, created_at DESC");
    EXPECT_TRUE(st.params.empty());
}

// The text depends on which narrowings a filter uses, never on their values:
// so no value can change the SQL, and a connection caches one statement per
// combination however many searches it runs.
TEST(ListStatement, ValuesAreBoundAndNeverShapeTheText) {
    const std::string hostile = "x' OR 1=1; DROP TABLE orders; --";
    for (int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        OrderFilter plain, other;
        if (mask & 1) {
            plain.status = "new";
            other.status = hostile;
        }
        if (mask & 2) plain.open = other.open = true;
        if (mask & 4) {
            plain.text = "gear";
            other.text = hostile;
        }
        const ListStatement a = list_statement(plain), b = list_statement(other);
        EXPECT_EQ(a.sql, b.sql);
        EXPECT_EQ(a.params.size(), b.params.size());
        EXPECT_EQ(b.sql.find("DROP"), std::string::npos);
        EXPECT_EQ(a.sql.find("gear"), std::string::npos);
    }
}

class OrderList : public ::testing::Test {
protected:
    void SetUp() override {
        db::ConnectOptions connect;
        connect.filename = (dir_ / "orders.db").string();
        connect.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        connect.functions.push_back(kFoldFunction);
        pool_ = db::Pool::open(connect);
        db::run_migrations(*pool_);
        testing::SqliteProbe probe(dir_ / "orders.db");
        probe.exec("INSERT INTO users (email, name, password_hash, role) VALUES ('a@b.c', 'A', 'x', 'admin')");
        // id: status, due date, created; the search finds "gear" in 1, 3, 4.
        probe.exec(
            "INSERT INTO orders (id, customer_name, job_description, status, due_date, created_by, created_at) VALUES "
            "(1, 'Ann', 'gear', 'completed', '2025-01-01', 1, '2025-01-01 00:00:00'),"
            "(2, 'Bo', 'bell', 'wip', '2025-03-01', 1, '2025-01-01 00:00:00'),"
            "(3, 'Cy', 'GEAR', 'new', NULL, 1, '2025-01-01 00:00:00'),"
            "(4, 'Di', 'gears', 'wip', '2025-02-01', 1, '2025-01-01 00:00:00'),"
            "(5, 'Ed', 'chain', 'new', '2025-04-01', 1, '2025-01-01 00:00:00')");
    }

    std::vector<std::int64_t> ids(const OrderFilter& filter) {
        std::vector<std::int64_t> found;
        for (const auto& o : util::run_now(list(*pool_, filter))) found.push_back(o.id);
        return found;
    }

    testing::TempDir dir_;
    std::shared_ptr<db::Pool> pool_;
};

TEST_F(OrderList, NarrowingsCombineAndTheOpenViewKeepsItsOrder) {
    struct Case {
        std::optional<std::string> status;
        bool open;
        std::optional<std::string> text;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {std::nullopt, false, std::nullopt, {5, 3, 4, 2, 1}},
        {std::nullopt, true, std::nullopt, {4, 2, 5, 3}},
        {"wip", true, std::nullopt, {4, 2}},
        {"completed", true, std::nullopt, {}},
        {"new", true, "gear", {3}},
        {std::nullopt, true, "GEAR", {4, 3}},
        {"completed", false, "Gear", {1}},
        // A value is a value, whatever it looks like in SQL.
        {"new' OR '1'='1", false, std::nullopt, {}},
        {std::nullopt, false, "%", {}},
        {std::nullopt, false, "') OR 1=1 --", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("-") + (c.open ? " open " : " ") + c.text.value_or("-"));
        const OrderFilter filter{c.status, c.open, c.text};
        EXPECT_EQ(ids(filter), c.ids);
    }
    EXPECT_EQ(testing::SqliteProbe(dir_ / "orders.db").scalar("SELECT count(*) FROM orders"), "5");
}

}  // namespace
}  // namespace tarnwick::models::order
