// The executable and the signals an operator's tools send it: a log reader
// that goes away, and stops (SIGTERM, SIGINT) that let requests in flight
// finish, also when the server is the first process of its own PID namespace
// as in a container, and leave the database file whole by itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sqlite_probe.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> server_env(unsigned short port, const std::string& log = "info") {
    return {"ADMIN_PASSWORD=signal-secret", "BIND_ADDR=127.0.0.1:" + std::to_string(port), "TARNWICK_LOG=" + log,
            "NO_COLOR=1"};
}

}  // namespace

TEST(Signals, ServerOutlivesItsLogReader) {
    TempDir dir;
    const unsigned short port = free_port();
    // Every request with a malformed session cookie logs a warning.
    Process p(dir, server_env(port, "session_layer=warn,tarnwick=info"), Launch{{}, true});
    ASSERT_TRUE(p.wait_for_log("Listening on")) << p.stderr_text();
    p.close_stdout();
    for (int i = 0; i < 5; ++i) {
        RawConnection c(port);
        ASSERT_TRUE(c.send(raw_get("/login", "Cookie: id=not-a-session\r\n"))) << i;
        auto res = c.read();
        ASSERT_TRUE(res) << "no answer to request " << i << "; exit " << p.wait_exit(1s).value_or(-1);
        EXPECT_EQ(res->status, 200);
    }
    EXPECT_FALSE(p.wait_exit(200ms)) << "the server ended";
    EXPECT_EQ(HttpClient(port).get("/health").body, "ok");
}

namespace {

// The server's own pid when it runs under a wrapper that forked it (its
// only child), else the started process itself.
pid_t server_pid(const Process& p, bool wrapped) {
    if (!wrapped) return p.pid();
    const std::string children =
        read_file("/proc/" + std::to_string(p.pid()) + "/task/" + std::to_string(p.pid()) + "/children");
    return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

// Whether this machine lets us run a program in a PID namespace of its own.
bool pid_namespaces_work() {
    static const bool works = [] {
        auto unshare = find_tool("unshare");
        if (!unshare) return false;
        TempDir dir;
        return run_program(*unshare, {"--pid", "--fork", "true"}, dir, {}).status == 0;
    }();
    return works;
}

struct StopCase {
    std::string what;
    bool in_pid_namespace;
    int sig;
};

}  // namespace

TEST(Signals, StopLetsTheRequestInFlightFinishAndExitsZero) {
    const std::vector<StopCase> cases = {
        {"SIGTERM", false, SIGTERM},
        {"SIGINT", false, SIGINT},
        {"SIGTERM to the first process of a PID namespace", true, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.in_pid_namespace && !pid_namespaces_work()) {
            std::printf("skipped (no PID namespaces here): %s\n", c.what.c_str());
            continue;
        }
        TempDir dir;
        const unsigned short port = free_port();
        Launch launch;
        if (c.in_pid_namespace) launch.wrapper = {"unshare", "--pid", "--fork"};
        Process p(dir, server_env(port), launch);
        ASSERT_TRUE(p.wait_for_log("Listening on")) << p.stderr_text();
        const pid_t target = server_pid(p, c.in_pid_namespace);
        ASSERT_GT(target, 0);

        HttpClient admin(port);
        ASSERT_EQ(admin.post_form("/login", form({{"email", "admin@tarnwick.local"}, {"password", "signal-secret"}}))
                      .status,
                  303);
        auto made = admin.post_form("/orders", form({{"customer_name", "C"}, {"job_description", "J"}}));
        ASSERT_EQ(made.status, 303);

        // An idle keep-alive connection must not hold the stop up.
        RawConnection idle(port);
        ASSERT_TRUE(idle.send(raw_get("/health")));
        ASSERT_TRUE(idle.read());

        // An upload whose body is only half sent when the signal comes. The
        // server's "100 Continue" says its handler reads the body: from then
        // on it is a request in flight, however long it took to get there.
        const std::string body = "--zz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"slow.txt\"\r\n\r\n" +
                                 std::string(100000, 's') + "\r\n--zz--\r\n";
        RawConnection upload(port);
        ASSERT_TRUE(upload.send("POST " + made.header("Location") + "/attachments HTTP/1.1\r\nHost: t\r\n" +
                                cookie_line(admin) + "Content-Type: multipart/form-data; boundary=zz\r\n" +
                                "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body.substr(0, body.size() / 2)));
        auto reading = upload.read();
        ASSERT_TRUE(reading && reading->status == 100) << "the upload did not get under way";
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(target, c.sig), 0);

        EXPECT_TRUE(idle.closed_within(5s)) << "an idle connection was kept";
        EXPECT_EQ(idle.stray, "");
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(p.wait_exit(0ms)) << "ended with a request in flight";
        EXPECT_THROW(RawConnection late(port), std::runtime_error) << "still accepting";

        ASSERT_TRUE(upload.send(body.substr(body.size() / 2)));
        auto res = upload.read();
        ASSERT_TRUE(res) << "the request in flight got no answer";
        EXPECT_EQ(res->status, 303);
        EXPECT_EQ(res->header("Connection"), "close");

        auto status = p.wait_exit(10s);
        ASSERT_TRUE(status) << "did not stop";
        EXPECT_EQ(*status, 0) << p.stderr_text();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
        EXPECT_NE(p.stdout_text().find("Stopped"), std::string::npos) << p.stdout_text();
        EXPECT_EQ(SqliteProbe(dir / "tarnwick.db").scalar("SELECT count(*) FROM attachments WHERE original_name = 'slow.txt'"),
                  "1");
    }
}

TEST(Signals, SecondSignalEndsAtOnce) {
    TempDir dir;
    const unsigned short port = free_port();
    Process p(dir, server_env(port));
    ASSERT_TRUE(p.wait_for_log("Listening on")) << p.stderr_text();
    // A request whose body never comes holds the stop up, until a second
    // signal ends the process.
    RawConnection stuck(port);
    ASSERT_TRUE(stuck.send("POST /login HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Expect: 100-continue\r\nContent-Length: 100\r\n\r\nemail="));
    auto reading = stuck.read();
    ASSERT_TRUE(reading && reading->status == 100) << "the request did not get under way";
    p.signal(SIGTERM);
    EXPECT_FALSE(p.wait_exit(500ms)) << "ended with a request in flight";
    p.signal(SIGTERM);
    auto status = p.wait_exit(2s);
    ASSERT_TRUE(status) << "the second signal did not end it";
    EXPECT_EQ(*status, 128 + SIGTERM);
}

TEST(Signals, AStopLeavesEveryCommitInTheDatabaseFileItself) {
    TempDir dir;
    const unsigned short port = free_port();
    Process p(dir, server_env(port));
    ASSERT_TRUE(p.wait_for_log("Listening on")) << p.stderr_text();
    HttpClient admin(port);
    ASSERT_EQ(admin.post_form("/login", form({{"email", "admin@tarnwick.local"}, {"password", "signal-secret"}})).status,
              303);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(admin.post_form("/orders", form({{"customer_name", "kept"}, {"job_description", "J"}})).status, 303);
    }
    // Another process keeps the database open, so the server's last close
    // is not the last one and does not tidy the log away by itself.
    const fs::path db = dir / "tarnwick.db";
    SqliteProbe other(db);
    ASSERT_EQ(other.scalar("SELECT count(*) FROM orders"), "3");
    ASSERT_GT(fs::file_size(db.string() + "-wal"), 0u);

    p.signal(SIGTERM);
    ASSERT_EQ(p.wait_exit(10s), 0) << p.stderr_text();
    EXPECT_EQ(p.stdout_text().find("WAL checkpoint"), std::string::npos) << p.stdout_text();
    EXPECT_EQ(fs::file_size(db.string() + "-wal"), 0u) << "the log was emptied into the file";
    TempDir alone;
    fs::copy_file(db, alone / "tarnwick.db");
    EXPECT_EQ(SqliteProbe(alone / "tarnwick.db").scalar("SELECT count(*) FROM orders WHERE customer_name = 'kept'"),
              "3");
}
