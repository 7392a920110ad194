// The readiness verdict: what it checks, and that callers share one check
// instead of queueing one each.
#include "web/readiness.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>

#include "db/pool.hpp"
#include "db/url.hpp"
#include "support/files.hpp"
#include "support/sqlite_probe.hpp"

namespace tarnwick::web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Verdict = Readiness::Verdict;

class ReadinessTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir_ / "uploads");
        state_.db = db::Pool::open(db::parse_database_url("sqlite://" + (dir_ / "t.db").string()));
        state_.upload_dir = (dir_ / "uploads").string();
        state_.workers = std::make_shared<Workers>(1, 1);
    }
    void TearDown() override {
        state_.workers->finish();
        state_.db->finish();
    }

    // Starts verdict() calls on one thread, in order, and runs them all to their end.
    std::vector<Verdict> ask(Readiness& readiness, int times) {
        boost::asio::io_context ioc;
        std::vector<std::future<Verdict>> pending;
        for (int i = 0; i < times; ++i) {
            pending.push_back(boost::asio::co_spawn(ioc, readiness.verdict(state_), boost::asio::use_future));
        }
        ioc.run();
        std::vector<Verdict> out;
        for (auto& p : pending) out.push_back(p.get());
        return out;
    }

    testing::TempDir dir_;
    AppState state_;
};

TEST_F(ReadinessTest, ReadyOnlyWhenTheDatabaseTakesAWriteAndTheFolderAFile) {
    Readiness readiness(Verdict{false, "from start-up"}, 0ms);
    auto verdict = ask(readiness, 1).front();
    EXPECT_TRUE(verdict.ready) << verdict.reason;
    EXPECT_EQ(verdict.reason, "");
    EXPECT_TRUE(fs::is_empty(dir_ / "uploads")) << "the test file is gone again";

    // A file where the folder was: nothing can be created in it.
    fs::remove(dir_ / "uploads");
    testing::write_file(dir_ / "uploads", "not a folder");
    {
        testing::WriteLock lock(dir_ / "t.db");
        verdict = ask(readiness, 1).front();
    }
    EXPECT_FALSE(verdict.ready);
    EXPECT_EQ(verdict.reason,
              "the database cannot be written: database is locked; "
              "the upload folder cannot take a file: creating a test file: Not a directory");
}

TEST_F(ReadinessTest, CallersDuringACheckAndWhileAVerdictIsFreshShareIt) {
    Readiness readiness(Verdict{true, ""}, 1h);
    // Fresh from start-up: no check at all, even with the database locked.
    {
        testing::WriteLock lock(dir_ / "t.db");
        EXPECT_TRUE(ask(readiness, 3)[2].ready);
    }

    Readiness stale(Verdict{true, ""}, 0ms);
    std::vector<Verdict> verdicts;
    {
        testing::WriteLock lock(dir_ / "t.db");
        verdicts = ask(stale, 3);
    }
    // The first runs the check, which waits for the lock; the others,
    // started meanwhile, answer at once with the verdict there was.
    EXPECT_FALSE(verdicts[0].ready);
    EXPECT_EQ(verdicts[0].reason, "the database cannot be written: database is locked");
    EXPECT_TRUE(verdicts[1].ready);
    EXPECT_TRUE(verdicts[2].ready);
    // The next check finds the lock gone.
    EXPECT_TRUE(ask(stale, 1).front().ready);
}

TEST(UnreadyReason, OneLine) {
    EXPECT_EQ(unready_reason("", ""), "");
    EXPECT_EQ(unready_reason("disk I/O error\nat page 3", ""), "the database cannot be written: disk I/O error at page 3");
    EXPECT_EQ(unready_reason("", "writing a test file: No space left on device"),
              "the upload folder cannot take a file: writing a test file: No space left on device");
}

}  // namespace
}  // namespace tarnwick::web
