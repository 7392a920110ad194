// The executable and the signals an operator's tools send it: a log reader
// that goes away.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace tarnwick::testing;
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
