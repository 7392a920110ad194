// The real executable killed with SIGKILL in the middle of writes, again and
// again on the same data: after each restart every write it acknowledged is
// still there (commits in the write-ahead log included), every attachment
// row has its whole file, and the database file is sound.
//
// A seed fixes what the writers send and after how many acknowledged writes
// each kill comes. The test prints it; TARNWICK_CRASH_SEED=<seed> runs the
// same plan again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sqlite_probe.hpp"
#include "support/test_server.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kCycles = 20;

unsigned crash_seed() {
    if (const char* given = std::getenv("TARNWICK_CRASH_SEED"); given != nullptr && *given != '\0') {
        return static_cast<unsigned>(std::stoul(given));
    }
    return std::random_device{}();
}

// Starts the server on `port` in `dir`, or on a fresh port when someone else
// took it meanwhile (between a kill and the restart the port is free for
// anyone). Only the first start may create the administrator; later ones
// must find the account that the first one stored.
std::unique_ptr<Process> start(const fs::path& dir, unsigned short& port, bool seed_admin) {
    std::string output;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<std::string> env = {
            "BIND_ADDR=127.0.0.1:" + std::to_string(port),
            "DATABASE_URL=sqlite://" + (dir / "tarnwick.db").string(),
            "UPLOAD_DIR=" + (dir / "uploads").string(),
            std::string("ADMIN_EMAIL=") + kAdminEmail,
            "NO_COLOR=1",
        };
        if (seed_admin) env.push_back(std::string("ADMIN_PASSWORD=") + kAdminPassword);
        auto p = std::make_unique<Process>(dir, env);
        if (p->wait_for_log("Listening on")) return p;
        output = p->stdout_text() + p->stderr_text();
        port = free_port();
    }
    throw std::runtime_error("the server did not start: " + output);
}

// An upload's content follows from its name ("...-<length>.bin"), so any
// stored row can be checked against the bytes it must have, acknowledged or
// not. Every byte value occurs, CR, LF and NUL among them.
std::string content_for(const std::string& name) {
    auto dash = name.rfind('-');
    auto dot = name.rfind('.');
    std::size_t length = std::stoul(name.substr(dash + 1, dot - dash - 1));
    std::size_t seed = std::hash<std::string>{}(name);
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((seed + i * 131) & 0xFF);
    return out;
}

struct Acknowledged {
    std::vector<std::int64_t> orders;
    std::map<std::string, std::int64_t> uploads;  // original name -> order id
    std::vector<std::string> faults;              // answers no client should get
};

// Writes orders and uploads until the server dies under it; keeps what was
// acknowledged with 303 and counts each acknowledgement in `acks`.
void writer(unsigned short port, std::string cookie, std::string tag, unsigned seed, const std::atomic<bool>& killing,
            std::atomic<int>& acks, Acknowledged& ack) {
    HttpClient c(port);
    c.cookie = std::move(cookie);
    c.track_cookies = false;
    std::mt19937 rng(seed);
    std::vector<std::int64_t> mine;
    for (int k = 0;; ++k) {
        try {
            if (mine.empty() || rng() % 2 == 0) {
                auto res = c.post_form("/orders", form({{"customer_name", tag + "-" + std::to_string(k)},
                                                        {"job_description", "crash run"},
                                                        {"status", "new"}}));
                if (res.status != 303 || !res.header("Location").starts_with("/orders/")) {
                    ack.faults.push_back("create answered " + std::to_string(res.status));
                    return;
                }
                mine.push_back(std::stoll(res.header("Location").substr(8)));
                ack.orders.push_back(mine.back());
            } else {
                std::int64_t id = mine[rng() % mine.size()];
                std::vector<FilePart> parts;
                for (unsigned i = 0, n = 1 + rng() % 2; i < n; ++i) {
                    std::string name = tag + "-" + std::to_string(k) + "-" + std::to_string(i) + "-" +
                                       std::to_string(rng() % 6000) + ".bin";
                    parts.push_back({"file", name, content_for(name)});
                }
                auto res = c.post_multipart("/orders/" + std::to_string(id) + "/attachments", parts);
                if (res.status != 303) {
                    ack.faults.push_back("upload answered " + std::to_string(res.status));
                    return;
                }
                for (const auto& p : parts) ack.uploads[*p.filename] = id;
            }
            ++acks;
        } catch (const std::exception& e) {
            // The kill cuts requests off; before it nothing may fail.
            if (!killing.load()) ack.faults.push_back(std::string("request failed while serving: ") + e.what());
            return;
        }
    }
}

// Waits until `acks` reaches `target` or every writer has stopped; false when
// neither happens within a generous bound.
bool wait_for_acks(const std::atomic<int>& acks, int target, const std::atomic<int>& running) {
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (acks.load() < target && running.load() > 0) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(Crash, KilledMidWriteKeepsEveryAcknowledgedWrite) {
    const unsigned seed = crash_seed();
    std::cout << "crash seed " << seed << " (TARNWICK_CRASH_SEED=" << seed << " replays it)" << std::endl;
    ::testing::Test::RecordProperty("crash_seed", std::to_string(seed));
    SCOPED_TRACE("TARNWICK_CRASH_SEED=" + std::to_string(seed));

    const TempDir dir;
    const fs::path db = dir / "tarnwick.db";
    unsigned short port = free_port();
    auto server = start(dir, port, true);
    // The session lives in the database, so one sign-in lasts across restarts.
    HttpClient login(port);
    ASSERT_EQ(login.post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}})).status, 303);
    ASSERT_TRUE(login.cookie);
    const std::string cookie = *login.cookie;

    std::mt19937 rng(seed);
    std::vector<std::int64_t> all_orders;
    std::map<std::string, std::int64_t> all_uploads;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // The kill comes right after this many acknowledged writes, while
        // the other writers are in the middle of theirs.
        const int kill_after = 1 + static_cast<int>(rng() % 48);
        SCOPED_TRACE("cycle " + std::to_string(cycle) + ", kill after " + std::to_string(kill_after) + " writes");
        std::atomic<bool> killing{false};
        std::atomic<int> acks{0};
        const int writers = 3 + cycle % 2;
        std::atomic<int> running{writers};
        std::vector<Acknowledged> acked(writers);
        std::vector<std::thread> threads;
        for (int t = 0; t < writers; ++t) {
            std::string tag = "c" + std::to_string(cycle) + "t" + std::to_string(t);
            threads.emplace_back([&, tag, t, writer_seed = static_cast<unsigned>(rng())] {
                writer(port, cookie, tag, writer_seed, killing, acks, acked[t]);
                --running;
            });
        }
        EXPECT_TRUE(wait_for_acks(acks, kill_after, running)) << "the writers stalled at " << acks << " writes";
        killing = true;
        server->kill();
        for (auto& t : threads) t.join();
        for (const auto& a : acked) {
            for (const auto& f : a.faults) ADD_FAILURE() << f;
            all_orders.insert(all_orders.end(), a.orders.begin(), a.orders.end());
            all_uploads.insert(a.uploads.begin(), a.uploads.end());
        }

        server = start(dir, port, false);
        const SqliteProbe probe(db);

        std::set<std::int64_t> stored_orders;
        for (const auto& r : probe.rows("SELECT id FROM orders")) stored_orders.insert(std::stoll(r[0]));
        for (auto id : all_orders) EXPECT_TRUE(stored_orders.count(id)) << "acknowledged order " << id << " is gone";

        std::map<std::string, std::int64_t> stored_uploads;
        for (const auto& r : probe.rows("SELECT order_id, filename, original_name FROM attachments")) {
            stored_uploads[r[2]] = std::stoll(r[0]);
            // No row may name a missing or partly written file.
            const fs::path file = dir / "uploads" / r[1];
            EXPECT_TRUE(fs::is_regular_file(file)) << r[2] << " stored as " << r[1] << " has no file";
            EXPECT_TRUE(read_file(file) == content_for(r[2])) << r[2] << " stored as " << r[1] << " is not whole";
        }
        for (const auto& [name, order] : all_uploads) {
            auto it = stored_uploads.find(name);
            EXPECT_TRUE(it != stored_uploads.end() && it->second == order)
                << "acknowledged upload " << name << " is gone";
        }

        EXPECT_EQ(probe.scalar("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(probe.rows("PRAGMA integrity_check"), (Rows{{"ok"}}));
        EXPECT_TRUE(probe.rows("PRAGMA foreign_key_check").empty());

        // The restarted server serves the same data to the same session.
        HttpClient c(port);
        c.cookie = cookie;
        EXPECT_EQ(c.get("/health").body, "ok");
        if (!all_orders.empty()) {
            EXPECT_EQ(c.get("/orders/" + std::to_string(all_orders.back())).status, 200);
        }
        if (::testing::Test::HasFailure()) break;
    }
    // Not vacuous: writes of both kinds were acknowledged before the kills.
    EXPECT_GT(all_orders.size(), 20u);
    EXPECT_GT(all_uploads.size(), 20u);
}
