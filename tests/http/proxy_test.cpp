// The nginx block of the handbook (docs/nginx-tarnwick.conf), run by Debian's
// nginx in front of the real server with a certificate made for the test:
// an operator's session through it over verified TLS, the body limit
// answered by the server and not by nginx, and the brake on sign-in.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <thread>

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sqlite_probe.hpp"
#include "support/test_server.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kToolEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/tmp", "LC_ALL=C"};
constexpr std::size_t kBodyLimit = 2097152;
constexpr const char* kBoundary = "tw-proxy-boundary";

// Replaces every `from` in `text`, which must hold it at least once: a
// changed recipe must fail here, not be tested unadapted.
void adapt(std::string& text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << "the recipe no longer holds: " << from;
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

const std::string kUploadHead = std::string("--") + kBoundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n";
const std::string kUploadTail = std::string("\r\n--") + kBoundary + "--\r\n";

// The largest file one upload can carry: the body is then exactly at the limit.
const std::size_t kLargestFile = kBodyLimit - kUploadHead.size() - kUploadTail.size();

struct Answer {
    int status = 0;
    std::string headers;
    std::string body;
    std::string header(const std::string& name) const {
        std::smatch m;
        std::regex line("(^|\n)" + name + ": ([^\r\n]*)", std::regex::icase);
        return std::regex_search(headers, m, line) ? m[2].str() : "";
    }
};

class Proxy : public ::testing::Test {
protected:
    void SetUp() override {
        nginx_ = find_tool("nginx");
        if (!nginx_) GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh --test installs it)";
        for (const char* tool : {"openssl", "curl"}) ASSERT_TRUE(find_tool(tool)) << tool << " is not installed";
        fs::create_directory(dir_ / "app");
        app_port_ = free_port();
        // A fixed thread count: the burst nginx lets through fits in one
        // address's share of the hashing queue on any machine.
        server_ = std::make_unique<Process>(
            dir_ / "app", std::vector<std::string>{"BIND_ADDR=127.0.0.1:" + std::to_string(app_port_),
                                                   std::string("ADMIN_EMAIL=") + kAdminEmail,
                                                   std::string("ADMIN_PASSWORD=") + kAdminPassword, "NO_COLOR=1",
                                                   "WORKER_THREADS=2"});
        ASSERT_TRUE(server_->wait_for_log("Listening on")) << server_->stdout_text() << server_->stderr_text();
        make_certificate();
        start_nginx();
    }

    void make_certificate() {
        auto made = run_program(*find_tool("openssl"),
                                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                 "-keyout", "key.pem", "-out", "cert.pem", "-days", "2", "-subj", "/CN=localhost",
                                 "-addext", "subjectAltName=DNS:localhost"},
                                dir_, kToolEnv);
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // The recipe with test ports, the test's certificate and the app's
    // port, inside a main configuration that keeps every file in the
    // temporary folder and runs as the current user.
    void start_nginx() {
        const char* source = std::getenv("TARNWICK_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        std::string site = read_file(fs::path(source) / "docs/nginx-tarnwick.conf");
        http_port_ = free_port();
        https_port_ = free_port();
        const fs::path d = dir_.path();
        adapt(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(http_port_) + ";");
        adapt(site, "listen 443 ssl http2;", "listen 127.0.0.1:" + std::to_string(https_port_) + " ssl http2;");
        site = std::regex_replace(site, std::regex(" *listen \\[::\\]:[^\n]*\n"), "");
        adapt(site, "/etc/letsencrypt/live/tarnwick.example.com/fullchain.pem", (d / "cert.pem").string());
        adapt(site, "/etc/letsencrypt/live/tarnwick.example.com/privkey.pem", (d / "key.pem").string());
        adapt(site, "http://127.0.0.1:3000", "http://127.0.0.1:" + std::to_string(app_port_));
        write_file(d / "site.conf", site);
        std::string main_conf = "worker_processes 1;\npid " + (d / "nginx.pid").string() + ";\nerror_log " +
                                (d / "error.log").string() + " info;\ndaemon off;\n";
        if (::geteuid() == 0) main_conf += "user root;\n";
        main_conf += "events { worker_connections 64; }\nhttp {\n    access_log " + (d / "access.log").string() + ";\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            main_conf += std::string("    ") + temp + "_temp_path " + (d / temp).string() + ";\n";
        }
        main_conf += "    include " + (d / "site.conf").string() + ";\n}\n";
        write_file(d / "nginx.conf", main_conf);
        nginx_process_ = std::make_unique<Background>(
            *nginx_, std::vector<std::string>{"-p", d.string(), "-c", (d / "nginx.conf").string(), "-e",
                                              (d / "error.log").string()},
            d, kToolEnv);
        for (int i = 0; i < 500 && nginx_process_->running(); ++i) {
            if (curl({"http://127.0.0.1:" + std::to_string(http_port_) + "/"}).status != 0) return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "nginx did not start: " << nginx_process_->output() << read_file(d / "error.log");
    }

    // One request through nginx with curl; status 0 when none came back.
    // Requests may run in parallel; they share the cookie jar.
    Answer curl(std::vector<std::string> args) {
        const std::string n = std::to_string(calls_++);
        const fs::path headers = dir_ / ("headers" + n), body = dir_ / ("body" + n);
        std::vector<std::string> all = {"-sS", "-D", headers.string(), "-o", body.string(), "-w", "%{http_code}",
                                        "-b", "jar.txt", "-c", "jar.txt", "--max-time", "30",
                                        "--cacert", (dir_ / "cert.pem").string(), "--resolve",
                                        "localhost:" + std::to_string(https_port_) + ":127.0.0.1"};
        all.insert(all.end(), args.begin(), args.end());
        auto done = run_program(*find_tool("curl"), all, dir_, kToolEnv);
        Answer a;
        if (done.status == 0) a.status = std::atoi(done.out.c_str());
        a.headers = read_file(headers);
        a.body = read_file(body);
        return a;
    }

    std::string https(const std::string& path) { return "https://localhost:" + std::to_string(https_port_) + path; }

    Answer post_form(const std::string& path, const std::string& body) {
        return curl({"--data-binary", body, "-H", "Content-Type: application/x-www-form-urlencoded", https(path)});
    }

    Answer upload(const std::string& path, std::size_t file_size) {
        write_file(dir_ / "upload.bin", kUploadHead + std::string(file_size, 'x') + kUploadTail);
        return curl({"--data-binary", "@" + (dir_ / "upload.bin").string(), "-H",
                     std::string("Content-Type: multipart/form-data; boundary=") + kBoundary, https(path)});
    }

    TempDir dir_;
    std::atomic<int> calls_{0};
    std::optional<fs::path> nginx_;
    unsigned short app_port_ = 0, http_port_ = 0, https_port_ = 0;
    std::unique_ptr<Process> server_;
    std::unique_ptr<Background> nginx_process_;
};

}  // namespace

TEST_F(Proxy, OperatorSessionOverTlsWithTheServersOwnBodyLimit) {
    auto plain = curl({"http://127.0.0.1:" + std::to_string(http_port_) + "/orders/1?x=y"});
    EXPECT_EQ(plain.status, 301);
    EXPECT_EQ(plain.header("Location"), "https://127.0.0.1/orders/1?x=y");

    auto signed_in = post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}}));
    ASSERT_EQ(signed_in.status, 303) << signed_in.headers << signed_in.body;
    EXPECT_EQ(signed_in.header("Location"), "/?status=open");
    EXPECT_TRUE(signed_in.header("Set-Cookie").starts_with("id=")) << signed_in.headers;
    EXPECT_EQ(signed_in.header("Strict-Transport-Security"), "max-age=31536000");

    std::string order;
    for (int i = 0; i < 8; ++i) {
        auto created = post_form("/orders", form({{"customer_name", "Customer " + std::to_string(i)},
                                                  {"job_description", std::string(200, 'j')}}));
        ASSERT_EQ(created.status, 303) << created.body;
        order = created.header("Location");
    }
    auto list = curl({"--compressed", https("/")});
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.header("Content-Encoding"), "gzip") << list.headers;
    EXPECT_NE(list.body.find("Customer 7"), std::string::npos);

    auto at_limit = upload(order + "/attachments", kLargestFile);
    EXPECT_EQ(at_limit.status, 303) << at_limit.body;
    // The file itself crosses the limit (a body that only ends beyond it,
    // after the last part is whole, keeps that part).
    auto over = upload(order + "/attachments", kBodyLimit - kUploadHead.size() + 1);
    EXPECT_EQ(over.status, 413);
    EXPECT_NE(over.body.find("at most 2 MB in total"), std::string::npos) << "not nginx's own page: " << over.body;
    EXPECT_NE(over.body.find("Back to order #"), std::string::npos) << over.body;
    SqliteProbe db(dir_ / "app/tarnwick.db");
    const std::string stored = db.scalar("SELECT filename FROM attachments");
    ASSERT_EQ(db.scalar("SELECT count(*) FROM attachments"), "1");
    EXPECT_EQ(fs::file_size(dir_ / "app/uploads" / stored), kLargestFile) << "the whole file went through";

    auto out = post_form("/logout", "");
    EXPECT_EQ(out.status, 303);
    EXPECT_EQ(out.header("Location"), "/login");
    auto after = curl({https("/")});
    EXPECT_EQ(after.status, 303);
    EXPECT_EQ(after.header("Location"), "/login");
}

TEST_F(Proxy, SignInAttemptsAreBrakedAndLoggedWithTheClientsAddress) {
    // All at once: the first and a burst of 5 pass, the rest is refused by
    // nginx before it costs the server a hash (a few more may pass if the
    // attempts spread over seconds: 10 a minute come back).
    constexpr int kAttempts = 14;
    std::vector<int> statuses(kAttempts);
    std::vector<std::thread> clients;
    for (int i = 0; i < kAttempts; ++i) {
        clients.emplace_back([&, i] {
            statuses[i] = post_form("/login", form({{"email", "nobody@example.com"}, {"password", "x"}})).status;
        });
    }
    for (auto& t : clients) t.join();
    const auto passed = std::count(statuses.begin(), statuses.end(), 200);
    const auto braked = std::count(statuses.begin(), statuses.end(), 429);
    EXPECT_EQ(passed + braked, kAttempts);
    EXPECT_GE(passed, 6);
    EXPECT_GE(braked, 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(curl({https("/login")}).status, 200) << "only POST is braked";

    ASSERT_TRUE(server_->wait_for_log("sign-in failed", 10s));
    EXPECT_NE(server_->stdout_text().find("WARN tarnwick::auth: sign-in failed: client 127.0.0.1 via 127.0.0.1, "
                                          "e-mail \"nobody@example.com\""),
              std::string::npos)
        << server_->stdout_text();
}
