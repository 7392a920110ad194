// The rows of one upload, written together: a row that fails is dropped
// alone, and a transaction that cannot start stores nothing and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/url.hpp"
#include "models/order.hpp"
#include "support/files.hpp"
#include "support/sqlite_probe.hpp"
#include "util/blocking.hpp"

namespace tarnwick::models::order {
namespace {

using namespace std::chrono_literals;

class CreateAttachments : public ::testing::Test {
protected:
    void SetUp() override {
        db::ConnectOptions options = db::parse_database_url("sqlite://" + file().string());
        options.busy_timeout = 200ms;
        pool = db::Pool::open(options);
        db::run_migrations(*pool);
        auto conn = pool->acquire();
        conn->exec("INSERT INTO users (email, name, password_hash, role) VALUES ('u@example.com', 'U', 'x', 'user')");
        conn->exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('C', 'J', 1)");
        order_id = conn->last_insert_rowid();
    }
    std::filesystem::path file() const { return dir / "t.db"; }
    std::string stored() const {
        return testing::SqliteProbe(file()).scalar(
            "SELECT coalesce(group_concat(filename || '=' || original_name, ' '), '') FROM "
            "(SELECT filename, original_name FROM attachments ORDER BY id)");
    }

    testing::TempDir dir;
    db::PoolPtr pool;
    std::int64_t order_id = 0;
};

TEST_F(CreateAttachments, AFailingRowIsDroppedAloneAndTheOthersStayInOrder) {
    testing::SqliteProbe(file()).exec(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON attachments WHEN NEW.filename = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::vector<NewAttachment> rows = {{"a", "a.pdf"}, {"bad", "b.pdf"}, {"c", "c.pdf"}};
    auto result = util::run_now(create_attachments(*pool, order_id, rows, 1));
    EXPECT_EQ(result, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(stored(), "a=a.pdf c=c.pdf");
}

// Another writer holds the lock past the busy timeout: no row can be
// stored, and the caller hears it instead of a list of dropped rows.
TEST_F(CreateAttachments, ALockHeldPastTheTimeoutFailsTheWholeCall) {
    const std::vector<NewAttachment> rows = {{"a", "a.pdf"}, {"b", "b.pdf"}};
    {
        testing::WriteLock lock(file());
        EXPECT_THROW(util::run_now(create_attachments(*pool, order_id, rows, 1)), db::DbError);
    }
    EXPECT_EQ(stored(), "");
    auto result = util::run_now(create_attachments(*pool, order_id, rows, 1));
    EXPECT_EQ(result, (std::vector<bool>{true, true}));
    EXPECT_EQ(stored(), "a=a.pdf b=b.pdf");
}

}  // namespace
}  // namespace tarnwick::models::order
