// GET /health/ready and the operator's commands that ask the same: ready
// only while the database takes a write and the upload folder a file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sqlite_probe.hpp"
#include "support/test_server.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Asks until the answer is `status` (a verdict is reused for a second), for
// at most 10 s; the last answer.
HttpResponse ready_becomes(HttpClient& c, int status) {
    HttpResponse res;
    for (int i = 0; i < 100; ++i) {
        res = c.get("/health/ready");
        if (res.status == status) break;
        std::this_thread::sleep_for(100ms);
    }
    return res;
}

}  // namespace

TEST(Readiness, FollowsWhetherTheUploadFolderTakesAFile) {
    TestServer server;
    HttpClient c = server.client();  // nobody signed in: the route is public
    auto res = c.get("/health/ready");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "ready");
    EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");

    // The folder goes and a file takes its place.
    fs::remove_all(server.upload_dir());
    write_file(server.upload_dir(), "in the way");
    res = ready_becomes(c, 503);
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(res.body, "the upload folder cannot take a file: creating a test file: Not a directory");
    EXPECT_EQ(c.get("/health").body, "ok") << "/health keeps its fixed answer";

    fs::remove(server.upload_dir());
    fs::create_directory(server.upload_dir());
    EXPECT_EQ(ready_becomes(c, 200).body, "ready");
    EXPECT_TRUE(fs::is_empty(server.upload_dir())) << "no test file stays behind";
}

TEST(Readiness, AFloodOfChecksWhileAWriterHoldsTheDatabaseIsAnsweredAtOnce) {
    TestServer server;
    std::this_thread::sleep_for(1100ms);  // the verdict of start-up is no longer fresh
    std::atomic<int> answered{0}, malformed{0};
    {
        WriteLock lock(server.db_path());
        std::vector<std::thread> clients;
        for (int t = 0; t < 8; ++t) {
            clients.emplace_back([&] {
                HttpClient c = server.client();
                for (int i = 0; i < 8; ++i) {
                    auto res = c.get("/health/ready");
                    const bool expected = (res.status == 200 && res.body == "ready") ||
                                          (res.status == 503 && res.body == "the database cannot be written: "
                                                                            "database is locked");
                    if (!expected) ++malformed;
                    ++answered;
                }
            });
        }
        for (auto& t : clients) t.join();
        // The lock is still held: at least one check waited for it.
        HttpClient c = server.client();
        EXPECT_EQ(ready_becomes(c, 503).body, "the database cannot be written: database is locked");
        EXPECT_EQ(server.client().get("/health").body, "ok");
    }
    EXPECT_EQ(answered, 64);
    EXPECT_EQ(malformed, 0);
    HttpClient c = server.client();
    EXPECT_EQ(ready_becomes(c, 200).body, "ready") << "ready again once the writer is done";
}

// The real executable on a database that the settings open read-only.
class ReadOnlyServer : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = free_port();
        {
            Process first(dir_, {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:" + std::to_string(port_)});
            ASSERT_TRUE(first.wait_for_log("Listening on")) << first.stderr_text();
        }
        write_file(dir_ / ".env", "BIND_ADDR=127.0.0.1:" + std::to_string(port_) +
                                      "\nDATABASE_URL=sqlite://tarnwick.db?mode=ro\n");
        server_ = std::make_unique<Process>(dir_, std::vector<std::string>{});
        ASSERT_TRUE(server_->wait_for_log("Listening on")) << server_->stderr_text();
    }

    TempDir dir_;
    unsigned short port_ = 0;
    std::unique_ptr<Process> server_;
};

TEST_F(ReadOnlyServer, HealthcheckAndCheckSayThatItCannotWrite) {
    auto health = run_tarnwick({"healthcheck"}, dir_, {});
    EXPECT_EQ(health.status, 1);
    EXPECT_EQ(health.out, "");
    EXPECT_EQ(health.err, "Error: http://127.0.0.1:" + std::to_string(port_) +
                              "/health/ready answered 503: \"the database cannot be written: attempt to write a "
                              "readonly database\"\n");

    auto check = run_tarnwick({"check"}, dir_, {});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    for (const std::string line : {"  integrity: ok\n", "  writable: no, attempt to write a readonly database\n",
                                   "  takes a file: yes\n",
                                   "The database cannot be written, so nobody can sign in and nothing can be saved: "
                                   "DATABASE_URL asks for a read-only database (mode=ro or immutable).\n"}) {
        EXPECT_NE(check.out.find(line), std::string::npos) << line << " in:\n" << check.out;
    }
    EXPECT_EQ(check.out.find("No fault"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("restore it from a backup"), std::string::npos) << "the file itself is sound";
}

TEST(Check, AnUploadFolderThatTakesNoFileIsAFault) {
    TempDir dir;
    {
        Process first(dir, {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:" + std::to_string(free_port())});
        ASSERT_TRUE(first.wait_for_log("Listening on")) << first.stderr_text();
    }
    Finished done;
    if (::geteuid() == 0) {
        // Root writes into any folder whatever its mode: a read-only mount,
        // in a mount namespace of the command's own.
        auto unshare = find_tool("unshare");
        auto sh = find_tool("sh");
        if (!unshare || !sh) GTEST_SKIP() << "needs unshare to mount a read-only folder as root";
        const std::string uploads = "'" + (dir / "uploads").string() + "'";
        done = run_program(*unshare,
                           {"--mount", "--", sh->string(), "-c",
                            "mount -t tmpfs -o ro tmpfs " + uploads + " && exec \"$0\" check", tarnwick_binary().string()},
                           dir, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
        if (done.err.find("mount:") != std::string::npos) GTEST_SKIP() << "mounts are not allowed here: " << done.err;
    } else {
        fs::permissions(dir / "uploads", fs::perms::owner_read | fs::perms::owner_exec);
        done = run_tarnwick({"check"}, dir, {});
        fs::permissions(dir / "uploads", fs::perms::owner_all);
    }
    EXPECT_EQ(done.status, 1) << done.out << done.err;
    const std::string reason = ::geteuid() == 0 ? "Read-only file system" : "Permission denied";
    EXPECT_NE(done.out.find("  takes a file: no, creating a test file: " + reason + "\n"), std::string::npos)
        << done.out;
    EXPECT_NE(done.out.find("  writable: yes\n"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("The upload folder cannot take a file, so uploads fail"), std::string::npos) << done.out;
}
