// Sign-in events in the log of the real executable: one line per attempt,
// nothing typed can break the line or pose as the address, and the
// handbook's fail2ban filter picks the right address out of real lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kForged =
    "x\"\n2026-01-01T00:00:00.000000Z  WARN tarnwick::auth: sign-in failed: client 6.6.6.6, e-mail \"y";

// The lines of the log from the auth target, without their timestamps.
std::vector<std::string> auth_lines(const std::string& log) {
    static const std::regex line(R"((?:^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ( ?\w+ tarnwick::auth: [^\n]*))");
    std::vector<std::string> out;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

class SignInLog : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(std::vector<std::string> env) {
        server_.reset();
        port_ = free_port();
        for (std::string var : {"BIND_ADDR=127.0.0.1:" + std::to_string(port_), std::string("ADMIN_EMAIL=") + kAdminEmail,
                                std::string("ADMIN_PASSWORD=") + kAdminPassword, std::string("NO_COLOR=1")}) {
            env.push_back(var);
        }
        server_ = std::make_unique<Process>(dir_, env);
        ASSERT_TRUE(server_->wait_for_log("Listening on")) << server_->stderr_text();
    }

    int sign_in(const std::string& email, const std::string& password, std::map<std::string, std::string> headers = {}) {
        HttpClient c(port_);
        headers["Content-Type"] = "application/x-www-form-urlencoded";
        return c.request(boost::beast::http::verb::post, "/login", form({{"email", email}, {"password", password}}),
                         headers)
            .status;
    }
    // Waits until `n` lines of the auth target are in the log.
    std::vector<std::string> lines_logged(std::size_t n) {
        for (int i = 0; i < 500 && auth_lines(server_->stdout_text()).size() < n; ++i) std::this_thread::sleep_for(10ms);
        return auth_lines(server_->stdout_text());
    }

    // Sends the attempts and waits until all of them are in the log.
    std::vector<std::string> attempts_logged() {
        EXPECT_EQ(sign_in("nobody@example.com", "x"), 200);
        EXPECT_EQ(sign_in(kForged, "x"), 200);
        EXPECT_EQ(sign_in(kAdminEmail, "wrong", {{"X-Real-IP", "203.0.113.9"}}), 200);
        EXPECT_EQ(sign_in(kAdminEmail, "wrong", {{"X-Real-IP", "not-an-address"}}), 200);
        EXPECT_EQ(sign_in(kAdminEmail, kAdminPassword), 303);
        return lines_logged(5);
    }

    TempDir dir_;
    unsigned short port_ = 0;
    std::unique_ptr<Process> server_;
};

}  // namespace

TEST_F(SignInLog, OneLinePerAttemptWithAddressFirstAndTheEmailQuoted) {
    const std::vector<std::string> expected = {
        R"( WARN tarnwick::auth: sign-in failed: client 127.0.0.1, e-mail "nobody@example.com")",
        R"( WARN tarnwick::auth: sign-in failed: client 127.0.0.1, e-mail "x\"\x0a2026-01-01T00:00:00.000000Z  WARN )"
        R"(tarnwick::auth: sign-in failed: client 6.6.6.6, e-mail \"y")",
        R"( WARN tarnwick::auth: sign-in failed: client 203.0.113.9 via 127.0.0.1, e-mail "admin@example.com")",
        R"( WARN tarnwick::auth: sign-in failed: client 127.0.0.1, e-mail "admin@example.com")",
        R"( INFO tarnwick::auth: signed in: client 127.0.0.1, e-mail "admin@example.com", user 1)",
    };
    EXPECT_EQ(attempts_logged(), expected) << server_->stdout_text();
    EXPECT_EQ(server_->stdout_text().find("wrong"), std::string::npos) << "passwords are never logged";
}

TEST_F(SignInLog, ForwardingHeadersCountOnlyFromTrustedProxies) {
    // From loopback, trusted by default: what the proxy appended, not what
    // the client put before it.
    EXPECT_EQ(sign_in("a@example.com", "x", {{"X-Forwarded-For", "6.6.6.6, 203.0.113.9"}}), 200);
    EXPECT_EQ(lines_logged(1),
              std::vector<std::string>{
                  R"( WARN tarnwick::auth: sign-in failed: client 203.0.113.9 via 127.0.0.1, e-mail "a@example.com")"});

    // With only another proxy trusted, loopback is a client like any other.
    start({"TRUSTED_PROXIES=192.0.2.1"});
    EXPECT_EQ(sign_in("b@example.com", "x", {{"X-Forwarded-For", "6.6.6.6"}, {"X-Real-IP", "6.6.6.6"}}), 200);
    EXPECT_EQ(lines_logged(1),
              std::vector<std::string>{
                  R"( WARN tarnwick::auth: sign-in failed: client 127.0.0.1, e-mail "b@example.com")"});
}

TEST_F(SignInLog, Fail2banFilterFindsTheClientInRealLines) {
    auto tool = find_tool("fail2ban-regex");
    if (!tool) GTEST_SKIP() << "fail2ban is not installed (scripts/install-deps.sh --test installs it)";
    auto lines = attempts_logged();
    ASSERT_EQ(lines.size(), 5u) << server_->stdout_text();
    // The log as written, and one line as fail2ban's journal reader shows it.
    std::string log = server_->stdout_text();
    const auto first = log.find("\n", log.find("sign-in failed")) + 1;
    const auto start = log.rfind('\n', log.find("sign-in failed")) + 1;
    log += "host tarnwick[412]: " + log.substr(start, first - start);
    write_file(dir_ / "tarnwick.log", log);

    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    auto checked = run_program(*tool, {"-v", (dir_ / "tarnwick.log").string(),
                                       (fs::path(source) / "docs/fail2ban/tarnwick.conf").string()},
                               dir_, {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TZ=Europe/Berlin"});
    ASSERT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find(", 5 matched,"), std::string::npos) << checked.out;
    std::multiset<std::string> hosts;
    static const std::regex hit(R"(\n\|\s+(\S+)\s+\w{3} \w{3} +\d+ \d\d:\d\d:\d\d \d{4})");
    for (std::sregex_iterator it(checked.out.begin(), checked.out.end(), hit), end; it != end; ++it) {
        hosts.insert((*it)[1]);
    }
    EXPECT_EQ(hosts, (std::multiset<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "203.0.113.9"}))
        << checked.out;
}
