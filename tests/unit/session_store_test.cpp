// The store's view of whole users and of expiry: which sessions a user has,
// ending them all but one, and the rows past their expiry.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

#include "session/store.hpp"
#include "support/files.hpp"
#include "support/sqlite_probe.hpp"
#include "util/blocking.hpp"

namespace {

using namespace tarnwick;
using nlohmann::json;

using util::run_now;

class SessionStore : public ::testing::Test {
protected:
    void SetUp() override {
        db::ConnectOptions options;
        options.filename = (dir_ / "sessions.db").string();
        options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        pool_ = db::Pool::open(options);
        store_ = std::make_unique<session::Store>(pool_);
        store_->migrate();
    }

    // A stored session with `data`, expiring `from_now` from now.
    std::string add(json data, std::chrono::seconds from_now = std::chrono::hours(1)) {
        session::Record record;
        record.data = std::move(data);
        record.expiry = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) + from_now;
        run_now(store_->create(record));
        return session::encode_cookie(record.id);
    }

    std::vector<std::string> stored_ids() {
        std::vector<std::string> ids;
        for (const auto& row : tarnwick::testing::SqliteProbe(dir_ / "sessions.db").rows("SELECT id FROM sessions")) ids.push_back(row[0]);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    tarnwick::testing::TempDir dir_;
    db::PoolPtr pool_;
    std::unique_ptr<session::Store> store_;
};

TEST_F(SessionStore, EndsEverySessionOfOneUserButTheOneKept) {
    const std::string kept = add({{"user_id", 7}});
    const std::string other = add({{"user_id", 7}, {"note", "second browser"}});
    const std::string huge_id = add({{"user_id", std::uint64_t(1) << 63}});  // names no user
    const std::string someone_else = add({{"user_id", 8}});
    const std::string signed_out = add(json::object());
    const std::string expired = add({{"user_id", 7}}, std::chrono::seconds(-10));
    tarnwick::testing::SqliteProbe(dir_ / "sessions.db")
        .exec("INSERT INTO sessions VALUES ('garbage', x'c0ffee', 4102444800)");  // never loads

    std::vector<std::string> of_seven = run_now(store_->user_sessions(7));
    std::sort(of_seven.begin(), of_seven.end());
    std::vector<std::string> live = {kept, other};
    std::sort(live.begin(), live.end());
    EXPECT_EQ(of_seven, live) << "live sessions only";
    EXPECT_TRUE(run_now(store_->user_sessions(-1)).empty());

    EXPECT_EQ(run_now(store_->end_user_sessions(7, session::decode_cookie(kept))), 1u);
    std::vector<std::string> left = {kept, huge_id, someone_else, signed_out, expired, "garbage"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(stored_ids(), left);

    EXPECT_EQ(run_now(store_->end_user_sessions(7, std::nullopt)), 1u);
    EXPECT_EQ(run_now(store_->user_sessions(7)).size(), 0u);
}

TEST_F(SessionStore, ExpiredRowsAreCountedAndRemovedAlone) {
    const std::string live = add({{"user_id", 1}});
    add({{"user_id", 1}}, std::chrono::seconds(-1));
    add({{"user_id", 2}}, std::chrono::hours(-24 * 30));
    EXPECT_EQ(run_now(store_->expired_count()), 2);
    EXPECT_EQ(run_now(store_->remove_expired()), 2);
    EXPECT_EQ(run_now(store_->expired_count()), 0);
    EXPECT_EQ(stored_ids(), std::vector<std::string>{live});
    EXPECT_EQ(run_now(store_->remove_expired()), 0);
}

}  // namespace
