// The server under many connections at once: hundreds of idle keep-alive
// clients and of clients that stall mid-request must neither crowd out
// ordinary clients nor outlive their timeouts, and no file descriptor may
// outlive its client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/html_text.hpp"
#include "support/test_server.hpp"

using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A signed-in client that creates orders and reads them back until told to
// stop; counts the rounds that went right and describes the first one that
// did not.
struct Bystander {
    explicit Bystander(HttpClient client) : thread([this, c = std::move(client)]() mutable { run(c); }) {}
    ~Bystander() { finish(); }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    void run(HttpClient& c) {
        for (int i = 0; !stop; ++i) {
            try {
                std::string name = "bystander-" + std::to_string(i);
                auto made = c.post_form("/orders", form({{"customer_name", name}, {"job_description", "load"}}));
                if (made.status != 303) throw std::runtime_error("create answered " + std::to_string(made.status));
                auto shown = c.get(made.header("Location"));
                if (shown.status != 200 || !contains(shown.body, name)) throw std::runtime_error("order not shown");
                if (c.get("/health").body != "ok") throw std::runtime_error("health check failed");
                ++rounds;
            } catch (const std::exception& e) {
                failure = e.what();
                return;
            }
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::string failure;
    std::thread thread;
};

tarnwick::http::ServerOptions short_timeouts() {
    tarnwick::http::ServerOptions o;
    o.header_timeout = 2s;
    o.idle_timeout = 3s;
    o.io_timeout = 3s;
    return o;
}

}  // namespace

TEST(Load, IdleKeepAliveConnectionsLeaveRoomForOthers) {
    TestServer server;  // default timeouts: an idle connection stays a minute
    Bystander bystander(server.signed_in());
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 500; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(idle.back()->send(raw_get("/health"))) << i;
        auto res = idle.back()->read(5s);
        ASSERT_TRUE(res) << "connection " << i << " got no answer";
        ASSERT_EQ(res->body, "ok") << i;
    }
    // With all 500 open, an ordinary client still gets through.
    std::this_thread::sleep_for(300ms);
    const int rounds = bystander.rounds;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (bystander.rounds < rounds + 3 && bystander.failure.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    bystander.finish();
    EXPECT_EQ(bystander.failure, "");
    EXPECT_GE(bystander.rounds, rounds + 3) << "the ordinary client stalled";

    // Every idle connection was kept open and answers its next request.
    for (std::size_t i = 0; i < idle.size(); ++i) {
        ASSERT_TRUE(idle[i]->send(raw_get("/health"))) << i;
        auto res = idle[i]->read(5s);
        ASSERT_TRUE(res) << "connection " << i << " was dropped";
        EXPECT_EQ(res->body, "ok");
    }
}

TEST(Load, StalledRequestsAreCutOffWhileOthersAreServed) {
    TestServer server(short_timeouts());
    const std::string session = cookie_line(server.signed_in());
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 200; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(stalled.back()->send("GET /health HTTP/1.1\r\nHost: t\r\nX-Half: ")) << i;
    }
    // Half a body: the handler waits in its read until the read timeout.
    for (int i = 0; i < 50; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(stalled.back()->send("POST /orders HTTP/1.1\r\nHost: t\r\n" + session +
                                         "Content-Type: application/x-www-form-urlencoded\r\n"
                                         "Content-Length: 1000\r\n\r\ncustomer_name=half"))
            << i;
    }

    // Meanwhile others are answered, each within a generous bound.
    for (int i = 0; i < 10; ++i) {
        RawConnection health(server.port());
        health.send(raw_get("/health"));
        auto res = health.read(5s);
        ASSERT_TRUE(res) << "health check " << i << " not answered";
        EXPECT_EQ(res->body, "ok");
        RawConnection list(server.port());
        list.send(raw_get("/", session));
        res = list.read(5s);
        ASSERT_TRUE(res) << "order list " << i << " not answered";
        EXPECT_EQ(res->status, 200);
    }

    // Every stalled connection is closed by the server, none of the header
    // stalls with an answer. (The bound is generous; the timeouts are 2 and 3 s.)
    const auto deadline = start + 30s;
    for (std::size_t i = 0; i < stalled.size(); ++i) {
        ASSERT_TRUE(stalled[i]->closed_by(deadline)) << "stalled connection " << i << " is still open";
        if (i < 200) {
            EXPECT_EQ(stalled[i]->stray, "") << i;
        }
    }
    EXPECT_EQ(server.query("SELECT count(*) FROM orders WHERE customer_name = 'half'"), "0");
}

namespace {

// The process's open descriptors by kind: sockets, the database file (one
// per pooled connection), its write-ahead log and index (one log per
// pooled connection, one index for the process) and everything else.
struct Descriptors {
    int sockets = 0;
    int database = 0;
    int log = 0;
    int other = 0;
};

Descriptors count_descriptors(const fs::path& db) {
    Descriptors d;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        auto target = fs::read_symlink(entry.path(), ec);
        if (ec) continue;  // closed while we looked (the iterator's own descriptor, for one)
        std::string t = target.string();
        if (t.starts_with("socket:")) {
            ++d.sockets;
        } else if (t == db.string()) {
            ++d.database;
        } else if (t == db.string() + "-wal" || t == db.string() + "-shm") {
            ++d.log;
        } else {
            ++d.other;
        }
    }
    return d;
}

}  // namespace

TEST(Load, NoDescriptorOutlivesItsClient) {
    TestServer server(short_timeouts());
    auto admin = server.signed_in();
    const std::string session = cookie_line(admin);
    ASSERT_EQ(admin.post_form("/orders", form({{"customer_name", "fd"}, {"job_description", "j"}})).status, 303);
    const std::string order = server.query("SELECT max(id) FROM orders");
    ASSERT_EQ(admin.post_multipart("/orders/" + order + "/attachments", {{"file", "warm.txt", "warm-up"}}).status, 303);
    std::this_thread::sleep_for(200ms);
    const Descriptors before = count_descriptors(server.db_path());

    {
        std::vector<std::thread> writers;
        for (int t = 0; t < 3; ++t) {
            writers.emplace_back([&, t] {
                HttpClient c = admin;
                for (int i = 0; i < 15; ++i) {
                    EXPECT_EQ(c.post_form("/orders", form({{"customer_name", "w" + std::to_string(t)},
                                                           {"job_description", "j"}}))
                                  .status,
                              303);
                    EXPECT_EQ(c.post_multipart("/orders/" + order + "/attachments",
                                               {{"file", "f.txt", std::string(5000, 'x')}})
                                  .status,
                              303);
                    EXPECT_EQ(c.get("/").status, 200);
                }
            });
        }
        std::vector<std::unique_ptr<RawConnection>> clients;
        auto open = [&](const std::string& bytes) {
            clients.push_back(std::make_unique<RawConnection>(server.port()));
            clients.back()->send(bytes);
            return clients.back().get();
        };
        for (int i = 0; i < 150; ++i) EXPECT_TRUE(open(raw_get("/health"))->read(5s)) << i;   // kept alive
        for (int i = 0; i < 100; ++i) open("GET /health HTTP/1.1\r\nHost");            // header stalls
        for (int i = 0; i < 30; ++i) open(raw_get("/", session))->close();                  // gone before the answer
        for (int i = 0; i < 30; ++i) {                                                   // gone mid-body
            open("POST /orders/" + order + "/attachments HTTP/1.1\r\nHost: t\r\n" + session +
                 "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n--b\r\n"
                 "Content-Disposition: form-data; name=\"file\"; filename=\"cut.txt\"\r\n\r\n" +
                 std::string(20000, 'y'))
                ->close();
        }
        for (int i = 0; i < 20; ++i) {                                                   // refused: 431
            auto* c = open("GET /health HTTP/1.1\r\nX-Big: " + std::string(20000, 'z') + "\r\n\r\n");
            auto res = c->read(5s);
            EXPECT_TRUE(res && res->status == 431) << i;
        }
        for (auto& w : writers) w.join();
        // Half of the rest are closed by the client, half wait for the server.
        for (std::size_t i = 0; i < clients.size(); i += 2) clients[i]->close();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (std::size_t i = 1; i < clients.size(); i += 2) {
            EXPECT_TRUE(clients[i]->closed_by(deadline)) << "client " << i << " still open";
        }
    }

    // Every client is gone; what the server held for them must be gone too.
    // (At most as many as before: one the warm-up had not yet closed when
    // they were counted, on a slow machine, may be gone by now.)
    Descriptors after = count_descriptors(server.db_path());
    const auto settled = std::chrono::steady_clock::now() + 10s;
    while ((after.sockets > before.sockets || after.other > before.other) &&
           std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(100ms);
        after = count_descriptors(server.db_path());
    }
    EXPECT_LE(after.sockets, before.sockets);
    EXPECT_LE(after.other, before.other);
    EXPECT_LE(after.database, 5) << "one per pooled connection at most";
    EXPECT_LE(after.log, 5 + 1) << "a log per pooled connection and one index at most";
    EXPECT_EQ(server.client().get("/health").body, "ok");
}
