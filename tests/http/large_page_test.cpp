// A page built from megabytes of text that escaping multiplies by six: it
// renders exactly as a small one does, and no other connection waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "support/test_server.hpp"

using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

TEST(LargePage, ListOfQuoteFilledDescriptionsLeavesOtherConnectionsAlone) {
    TestServer server;
    auto admin = server.signed_in();
    constexpr int kOrders = 20;
    constexpr std::size_t kQuotes = 512 * 1024;  // per description: 3 MiB once escaped
    for (int i = 0; i < kOrders; ++i) {
        server.exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('Quote " +
                    std::to_string(i) + "', replace(hex(zeroblob(" + std::to_string(kQuotes / 2) +
                    ")), '0', '\"'), 1)");
    }

    // As many page loads as the server has I/O threads.
    std::vector<std::future<HttpResponse>> pages;
    for (int i = 0; i < 2; ++i) {
        pages.push_back(std::async(std::launch::async, [&admin] {
            HttpClient c = admin;
            return c.get("/");
        }));
    }
    auto worst = Clock::duration::zero();
    for (int i = 0; i < 40; ++i) {
        auto start = Clock::now();
        EXPECT_EQ(server.client().get("/health").status, 200);
        worst = std::max(worst, Clock::now() - start);
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_LT(worst, 1s) << "/health waited behind the rendering of large pages";

    for (auto& page : pages) {
        auto res = page.get();
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
        // Every description in full, every quote escaped.
        std::size_t entities = 0;
        for (auto at = res.body.find("&quot;"); at != std::string::npos; at = res.body.find("&quot;", at + 6)) {
            ++entities;
        }
        EXPECT_EQ(entities, kOrders * kQuotes);
        EXPECT_NE(res.body.find("Quote 19"), std::string::npos);
    }
}

}  // namespace
