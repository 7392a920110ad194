// Many writers at once against one database file: no server errors, no
// lost or misplaced writes, a sound database afterwards; and what a write
// does while another process holds the database's write lock.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/html_text.hpp"
#include "support/sqlite_probe.hpp"
#include "support/test_server.hpp"

using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

// "a|b" lines of one group_concat query, split into key -> rest.
std::map<std::string, std::string> table(const TestServer& server, const std::string& key, const std::string& rest,
                                         const std::string& from) {
    std::string all = server.query("SELECT group_concat(" + key + " || '|' || " + rest + ", char(10)) FROM " + from);
    std::map<std::string, std::string> out;
    if (all == "NULL") return out;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        auto bar = line.find('|');
        out[line.substr(0, bar)] = line.substr(bar + 1);
    }
    return out;
}

// What one client thread did and saw.
struct Journal {
    std::map<std::int64_t, std::string> orders;       // live: id -> "name|status"
    std::set<std::int64_t> deleted_orders;
    std::map<std::string, std::string> users;         // live: email -> name
    std::set<std::string> deleted_users;
    std::vector<std::string> faults;
};

const char* kStatuses[] = {"new", "wip", "completed"};

void client(const TestServer& server, int t, Journal& j) {
    HttpClient c = server.signed_in();  // concurrent sign-ins: one new session row each
    std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
    std::map<std::string, std::int64_t> user_ids;
    auto fault = [&](const std::string& what, const HttpResponse& res) {
        j.faults.push_back("thread " + std::to_string(t) + ": " + what + " answered " + std::to_string(res.status) +
                           " " + res.header("Location") + " " + res.body.substr(0, 200));
    };
    auto any_of = [&](auto& m) {
        auto it = m.begin();
        std::advance(it, rng() % m.size());
        return it;
    };
    for (int k = 0; k < 50; ++k) {
        const std::string tag = "t" + std::to_string(t) + "-" + std::to_string(k);
        const unsigned op = rng() % 20;
        if (op < 6 || j.orders.empty()) {
            auto res = c.post_form("/orders", form({{"customer_name", "order " + tag}, {"job_description", "j"}}));
            if (res.status != 303 || !res.header("Location").starts_with("/orders/")) {
                fault("create order", res);
                continue;
            }
            j.orders[std::stoll(res.header("Location").substr(8))] = "order " + tag + "|new";
        } else if (op < 10) {
            auto it = any_of(j.orders);
            const std::string status = kStatuses[rng() % 3];
            auto res = c.post_form("/orders/" + std::to_string(it->first) + "/update",
                                   form({{"customer_name", "edited " + tag}, {"job_description", "j"},
                                         {"status", status}}));
            if (res.status != 303 || res.header("Location") != "/orders/" + std::to_string(it->first)) {
                fault("update order", res);
                continue;
            }
            it->second = "edited " + tag + "|" + status;
        } else if (op < 12) {
            auto it = any_of(j.orders);
            auto res = c.post_form("/orders/" + std::to_string(it->first) + "/delete", "");
            if (res.status != 303) {
                fault("delete order", res);
                continue;
            }
            j.deleted_orders.insert(it->first);
            j.orders.erase(it);
        } else if (op < 14 || j.users.empty()) {
            const std::string email = tag + "@example.com";
            auto res = c.post_form("/admin/users", form({{"email", email}, {"name", "user " + tag},
                                                         {"role", "user"}, {"password", "pw-" + tag}}));
            if (res.status != 303 || res.header("Location") != "/admin/users") {
                fault("create user", res);
                continue;
            }
            j.users[email] = "user " + tag;
            user_ids[email] = std::stoll(server.query("SELECT id FROM users WHERE email = '" + email + "'"));
        } else if (op < 16) {
            auto it = any_of(j.users);
            auto res = c.post_form("/admin/users/" + std::to_string(user_ids[it->first]) + "/update",
                                   form({{"email", it->first}, {"name", "renamed " + tag}, {"role", "user"}}));
            if (res.status != 303 || res.header("Location") != "/admin/users") {
                fault("update user", res);
                continue;
            }
            it->second = "renamed " + tag;
        } else if (op < 17) {
            auto it = any_of(j.users);
            auto res = c.post_form("/admin/users/" + std::to_string(user_ids[it->first]) + "/delete", "");
            if (res.status != 303) {
                fault("delete user", res);
                continue;
            }
            j.deleted_users.insert(it->first);
            j.users.erase(it);
        } else {
            auto it = any_of(j.orders);
            auto res = c.get("/orders/" + std::to_string(it->first));
            if (res.status != 200 || !contains(res.body, it->second.substr(0, it->second.find('|')))) {
                fault("show order", res);
            }
            res = c.get("/");
            if (res.status != 200) fault("order list", res);
        }
    }
}

}  // namespace

TEST(Concurrency, ParallelWritersLoseNothing) {
    TestServer server;
    std::vector<Journal> journals(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(client, std::cref(server), t, std::ref(journals[t]));
    for (auto& th : threads) th.join();

    const auto orders = table(server, "id", "customer_name || '|' || status", "orders");
    const auto users = table(server, "email", "name", "users");
    std::size_t writes = 0;
    for (const auto& j : journals) {
        for (const auto& f : j.faults) ADD_FAILURE() << f;
        for (const auto& [id, expected] : j.orders) {
            auto it = orders.find(std::to_string(id));
            EXPECT_TRUE(it != orders.end() && it->second == expected)
                << "order " << id << ": expected " << expected << ", stored "
                << (it == orders.end() ? "nothing" : it->second);
        }
        for (auto id : j.deleted_orders) EXPECT_EQ(orders.count(std::to_string(id)), 0u) << "deleted order " << id;
        for (const auto& [email, name] : j.users) EXPECT_EQ(users.count(email) ? users.at(email) : "nothing", name);
        for (const auto& email : j.deleted_users) EXPECT_EQ(users.count(email), 0u) << "deleted user " << email;
        writes += j.orders.size() + j.deleted_orders.size() + j.users.size() + j.deleted_users.size();
    }
    EXPECT_GT(writes, 100u);
    // Only the test's own writes: the seeded admin besides them.
    std::size_t live_users = 1, live_orders = 0;
    for (const auto& j : journals) {
        live_users += j.users.size();
        live_orders += j.orders.size();
    }
    EXPECT_EQ(users.size(), live_users);
    EXPECT_EQ(orders.size(), live_orders);
    EXPECT_EQ(server.query("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(server.query("PRAGMA foreign_key_check"), "");
}

// How long a connection waits for another's lock, and that it then gives up,
// is checked in the database layer with a short busy timeout
// (tests/unit/db_busy_test.cpp). What only the whole server shows: its
// writes wait on the lock instead of failing at once, a write that outlasts
// the 5 s busy timeout is answered with the form's message and leaves
// nothing behind, and reads go on meanwhile.
TEST(Concurrency, WritesWaitOutAShortLockAndGiveUpOnALongOne) {
    TestServer server;
    const HttpClient admin = server.signed_in();
    auto post = [&admin](const std::string& name) {
        return std::async(std::launch::async, [c = admin, name]() mutable {
            return c.post_form("/orders", form({{"customer_name", name}, {"job_description", "j"}}));
        });
    };

    {
        // Held briefly: the write waits, then succeeds.
        WriteLock lock(server.db_path());
        auto pending = post("patient");
        std::this_thread::sleep_for(300ms);
        EXPECT_NE(pending.wait_for(0s), std::future_status::ready) << "a write finished under the lock";
        lock.release();
        ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
        auto res = pending.get();
        EXPECT_EQ(res.status, 303);
        EXPECT_EQ(res.header("Location"),
                  "/orders/" + server.query("SELECT id FROM orders WHERE customer_name = 'patient'"));
    }
    {
        // Held past the busy timeout: the write gives up with the form's
        // message while the lock is still held; reads go on meanwhile.
        WriteLock lock(server.db_path());
        auto pending = post("impatient");
        std::this_thread::sleep_for(300ms);
        HttpClient reader = admin;
        auto list = reader.get("/");
        EXPECT_EQ(list.status, 200);
        EXPECT_TRUE(contains(list.body, "patient")) << "the list was read under the lock";
        EXPECT_NE(pending.wait_for(0s), std::future_status::ready) << "the write did not wait";
        const bool answered = pending.wait_for(20s) == std::future_status::ready;
        lock.release();
        ASSERT_TRUE(answered) << "the write waits longer than its busy timeout";
        auto res = pending.get();
        EXPECT_EQ(res.status, 200);
        EXPECT_TRUE(contains(res.body, "Failed to create order. Please try again.")) << res.body;
        EXPECT_EQ(server.query("SELECT count(*) FROM orders WHERE customer_name = 'impatient'"), "0");
    }
    // Once the lock is gone, writes go through again.
    HttpClient c = admin;
    EXPECT_EQ(c.post_form("/orders", form({{"customer_name", "after"}, {"job_description", "j"}})).status, 303);
}
