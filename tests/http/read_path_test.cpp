// Reads run on the I/O threads when they can; a lock held by another
// process must never make those threads wait.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "support/sqlite_probe.hpp"
#include "support/test_server.hpp"

using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A server with one order on its list, and the administrator signed in.
struct Fixture {
    TestServer server;
    HttpClient admin = server.signed_in();
    Fixture() {
        server.exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('Ada Lock', 'j', 1)");
    }
};

constexpr const char* kOrderName = "Ada Lock";

TEST(ReadPath, ReadsGoOnWhileAnotherProcessPreparesAWrite) {
    Fixture f;
    auto& server = f.server;
    auto& admin = f.admin;
    WriteLock lock(server.db_path());  // another writer is between BEGIN and COMMIT
    auto start = Clock::now();
    auto res = admin.get("/");
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find(kOrderName), std::string::npos);
    EXPECT_LT(Clock::now() - start, 2s) << "a read does not wait for a writer that has not begun to commit";
}

TEST(ReadPath, ALockedDatabaseNeverStallsTheServer) {
    Fixture f;
    auto& server = f.server;
    auto& admin = f.admin;
    // A writer that holds the database whole. In rollback mode no reader
    // gets in until it is done; in WAL mode (the server's) readers go on.
    // Either way the I/O threads never wait for it.
    SqliteProbe holder(server.db_path());
    holder.exec("BEGIN EXCLUSIVE");

    // More readers than the server has I/O threads; where the lock holds
    // them, each waits off those threads until it goes.
    std::vector<std::future<HttpResponse>> pages;
    for (int i = 0; i < 6; ++i) {
        pages.push_back(std::async(std::launch::async, [&admin] {
            HttpClient c = admin;
            return c.get("/");
        }));
    }
    auto until = Clock::now() + 2s;
    auto worst = Clock::duration::zero();
    while (Clock::now() < until) {
        auto start = Clock::now();
        EXPECT_EQ(server.client().get("/health").status, 200);
        worst = std::max(worst, Clock::now() - start);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(worst, 500ms) << "/health waited behind reads of a locked database";
    holder.exec("COMMIT");
    for (auto& page : pages) {
        auto res = page.get();
        EXPECT_EQ(res.status, 200) << "a read that waited out the lock still succeeds";
        EXPECT_NE(res.body.find(kOrderName), std::string::npos);
    }
}

}  // namespace
