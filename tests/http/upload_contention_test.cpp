// Large uploads with many parts running while other people work: a correct
// sign-in still signs in, another user's new order is still created, and
// every upload that was answered with a redirect has all its rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_server.hpp"

using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kUploaders = 3;
constexpr int kUploadsEach = 4;
constexpr int kPartsPerUpload = 40;
constexpr std::size_t kPartBytes = 48 * 1024;  // 40 parts: about 1.9 MB per request

// What one uploading thread sent and heard.
struct Upload {
    std::string prefix;  // every part's file name starts with it
    int status = 0;
};

std::vector<FilePart> parts_of(const std::string& prefix) {
    std::vector<FilePart> parts;
    for (int i = 0; i < kPartsPerUpload; ++i) {
        parts.push_back({"file", prefix + std::to_string(i) + ".bin", std::string(kPartBytes, static_cast<char>('a' + i % 26))});
    }
    return parts;
}

}  // namespace

TEST(UploadContention, SignInAndOrdersGoOnAndNoAcknowledgedRowIsLost) {
    TestServer server;
    server.create_user("worker@example.com", "Worker", "worker-password");
    server.exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('C', 'J', 1)");
    HttpClient uploader = server.signed_in();

    std::vector<std::vector<Upload>> done(kUploaders);
    std::atomic<bool> started{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kUploaders; ++t) {
        threads.emplace_back([&, t] {
            HttpClient c(server.port());
            c.cookie = uploader.cookie;
            for (int k = 0; k < kUploadsEach; ++k) {
                Upload u{"t" + std::to_string(t) + "u" + std::to_string(k) + "p"};
                started = true;
                u.status = c.post_multipart("/orders/1/attachments", parts_of(u.prefix)).status;
                done[t].push_back(u);
            }
        });
    }
    while (!started) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);

    // A correct sign-in of the administrator, and another user creating an
    // order, while the uploads run.
    auto begin = std::chrono::steady_clock::now();
    HttpClient admin(server.port());
    auto signed_in = admin.post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}}));
    EXPECT_EQ(signed_in.status, 303) << signed_in.body;
    EXPECT_EQ(signed_in.header("Location"), "/?status=open");
    EXPECT_EQ(admin.get("/").status, 200);

    HttpClient worker(server.port());
    auto worker_in = worker.post_form("/login", form({{"email", "worker@example.com"}, {"password", "worker-password"}}));
    EXPECT_EQ(worker_in.status, 303) << worker_in.body;
    auto created = worker.post_form("/orders", form({{"customer_name", "Walk-in"}, {"customer_phone", ""},
                                                     {"customer_email", ""}, {"job_description", "Fix it"},
                                                     {"due_date", ""}}));
    EXPECT_EQ(created.status, 303) << created.body;
    EXPECT_TRUE(created.header("Location").starts_with("/orders/")) << created.header("Location");
    // Generous: it proves the requests did not wait for the uploads to end.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);

    for (auto& t : threads) t.join();
    int acknowledged = 0;
    for (const auto& list : done) {
        for (const auto& u : list) {
            EXPECT_TRUE(u.status == 303) << u.prefix << " answered " << u.status;
            if (u.status != 303) continue;
            ++acknowledged;
            EXPECT_EQ(server.query("SELECT count(*) FROM attachments WHERE original_name LIKE '" + u.prefix + "%'"),
                      std::to_string(kPartsPerUpload))
                << u.prefix;
        }
    }
    EXPECT_EQ(acknowledged, kUploaders * kUploadsEach);
    EXPECT_EQ(server.query("SELECT count(*) FROM orders WHERE customer_name = 'Walk-in'"), "1");
}
