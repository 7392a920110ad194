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

TEST(SignInFlood, AbandonedSignInsDoNotDelayARealOne) {
    TestServer server;
    // Each costs a full hash (a known e-mail, a wrong password) if it is
    // hashed at all; its client is gone before an answer could come.
    const std::string request = login_request("wrong-password");
    for (int i = 0; i < 300; ++i) {
        RawConnection c(server.port());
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
    TestServer server;
    const std::string request = login_request("wrong-password");
    // More at once than the hashing threads run and their queue holds, on a
    // machine of any size: the server sizes both from the CPUs it may use.
    const std::size_t threads = tarnwick::app::worker_threads();
    const std::size_t flood = threads + tarnwick::web::Workers::hashing_options(threads, {}).max_waiting + 24;
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (std::size_t i = 0; i < flood; ++i) {
        clients.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(clients.back()->send(request)) << i;
    }
    int refused = 0, answered = 0;
    for (auto& c : clients) {
        auto res = c->read(60s);
        ASSERT_TRUE(res) << "every sign-in gets an answer";
        if (res->status == 503) {
            ++refused;
            EXPECT_EQ(res->header("Retry-After"), "5");
        } else {
            ++answered;
            EXPECT_EQ(res->status, 200);
            EXPECT_NE(res->body.find("Invalid email or password."), std::string::npos);
        }
    }
    EXPECT_GT(refused, 0) << "the queue is bounded";
    EXPECT_GT(answered, 0);
    // Afterwards the queue is empty again and sign-ins work as before.
    EXPECT_EQ(server.client().post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}})).status,
              303);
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
