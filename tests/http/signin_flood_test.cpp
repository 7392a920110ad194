// Sign-ins cost a hash each; many of them at once must neither queue without
// bound nor delay a real sign-in behind work nobody waits for.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "app/startup.hpp"
#include "support/test_server.hpp"
#include "web/state.hpp"

using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

std::string login_request(const std::string& password) {
    std::string body = form({{"email", kAdminEmail}, {"password", password}});
    return "POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One of several client addresses (all of 127.0.0.0/8 is this machine; the
// tests' own clients come from 127.0.0.1).
std::string address(int n) { return "127.0.0." + std::to_string(2 + n); }

// One hashing thread, so that the queue's size does not depend on the
// machine (it is read from the server all the same).
TestServer one_hashing_thread() {
    return TestServer({}, [](tarnwick::app::Config& config) { config.worker_threads = 1; });
}

// Every flood sign-in gets an answer: hashed and refused as a wrong
// password, or turned away as busy. Returns how many were turned away.
int turned_away(std::vector<std::unique_ptr<RawConnection>>& clients) {
    int refused = 0, answered = 0;
    for (auto& c : clients) {
        auto res = c->read(60s);
        EXPECT_TRUE(res) << "every sign-in gets an answer";
        if (!res) continue;
        if (res->status == 503) {
            ++refused;
            EXPECT_EQ(res->header("Retry-After"), "5");
        } else {
            ++answered;
            EXPECT_EQ(res->status, 200);
            EXPECT_NE(res->body.find("Invalid email or password."), std::string::npos);
        }
    }
    EXPECT_GT(answered, 0) << "the first of them are hashed";
    return refused;
}

TEST(SignInFlood, AbandonedSignInsDoNotDelayARealOne) {
    TestServer server;
    // Each costs a full hash (a known e-mail, a wrong password) if it is
    // hashed at all; its client is gone before an answer could come. They
    // come from many addresses, so that together they could fill the queue.
    const std::string request = login_request("wrong-password");
    for (int i = 0; i < 300; ++i) {
        RawConnection c(server.port(), address(i % 30));
        ASSERT_TRUE(c.send(request)) << i;
    }
    auto start = std::chrono::steady_clock::now();
    auto c = server.client();
    auto res = c.post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}}));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(res.status, 303);
    EXPECT_LT(took, 5s) << "a real sign-in waited behind abandoned ones";
}

TEST(SignInFlood, BeyondTheQueueSignInsAreTurnedAwayAtOnce) {
    TestServer server = one_hashing_thread();
    const auto& queue = server.state().workers->hashing.options();
    // Many times what the queue and its thread hold, from enough addresses
    // that their shares together exceed the queue.
    const std::size_t flood = 8 * (queue.max_waiting + queue.threads);
    const std::size_t addresses = 2 * queue.max_waiting / queue.max_waiting_per_requester;
    const std::string request = login_request("wrong-password");
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (std::size_t i = 0; i < flood; ++i) {
        clients.push_back(std::make_unique<RawConnection>(server.port(), address(static_cast<int>(i % addresses))));
        ASSERT_TRUE(clients.back()->send(request)) << i;
    }
    EXPECT_GT(turned_away(clients), 0) << "the queue is bounded";
    // Afterwards the queue is empty again and sign-ins work as before.
    EXPECT_EQ(server.client().post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}})).status,
              303);
}

// One address may fill only its share of the queue: the rest of its
// sign-ins are turned away at once, and everyone else still finds room.
TEST(SignInFlood, OneAddressCannotCrowdOutTheOthers) {
    TestServer server = one_hashing_thread();
    const auto& queue = server.state().workers->hashing.options();
    ASSERT_LT(queue.max_waiting_per_requester, queue.max_waiting);
    const std::int64_t other = server.create_user("other@example.com", "Other", "other-password");
    // The administrator works from the flooding address (behind the same
    // router, say), signed in before the flood.
    HttpClient admin(server.port());
    admin.from = address(0);
    ASSERT_EQ(admin.post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}})).status, 303);

    // Alone, the flood would fill the whole queue several times over.
    const std::string request = login_request("wrong-password");
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (std::size_t i = 0; i < 4 * queue.max_waiting; ++i) {
        flood.push_back(std::make_unique<RawConnection>(server.port(), address(0)));
        ASSERT_TRUE(flood.back()->send(request)) << i;
    }
    // A password change on the user form is an administrator's, counted in
    // no address's share.
    auto changed = admin.post_form("/admin/users/" + std::to_string(other) + "/update",
                                   form({{"email", "other@example.com"}, {"name", "Other"}, {"role", "user"},
                                         {"password", "changed-password"}}));
    EXPECT_EQ(changed.status, 303) << changed.body;

    HttpClient elsewhere(server.port());
    elsewhere.from = address(1);
    const auto start = std::chrono::steady_clock::now();
    auto res = elsewhere.post_form("/login", form({{"email", "other@example.com"}, {"password", "changed-password"}}));
    EXPECT_EQ(res.status, 303) << "a sign-in from another address found no room";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "it waited behind the flood";

    EXPECT_GT(turned_away(flood), 0) << "the address was held to its share";
}

TEST(SignInFlood, AFormOfAMillionEmptyPairsIsAnsweredAtOnce) {
    TestServer server;
    std::string body;
    while (body.size() + 2 <= 2 * 1024 * 1024) body += "a&";
    auto start = std::chrono::steady_clock::now();
    auto res = server.client().post_form("/login", body);
    EXPECT_EQ(res.status, 422);
    EXPECT_EQ(res.body, "Failed to deserialize form body: missing field `email`");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(server.client().get("/health").status, 200);
}

}  // namespace
