// The real executable started as an operator would: in an empty working
// folder, with nothing but a few variables set. What it creates, logs,
// and how it refuses to start.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <regex>

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sqlite_probe.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The first column of the first row in the database the server left behind.
std::string query(const fs::path& db, const std::string& sql) { return SqliteProbe(db).scalar(sql); }

const char* kLogPrefix = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO tarnwick: ";

bool has_line(const std::string& log, const std::string& message) {
    std::regex line(std::string("(^|\n)") + kLogPrefix + std::regex_replace(message, std::regex("[.?*+^$|()\\[\\]{}\\\\]"), "\\$&") + "\n");
    return std::regex_search(log, line);
}

const std::string kSeeding = "No users found \xE2\x80\x94 seeding admin user: ";

class Startup : public ::testing::Test {
protected:
    TempDir dir_;
};

}  // namespace

TEST_F(Startup, FreshFolderGetsDatabaseUploadsAndAnAdministrator) {
    const unsigned short port = free_port();
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    {
        Process p(dir_, {"ADMIN_PASSWORD=first-secret", "BIND_ADDR=" + addr});
        ASSERT_TRUE(p.wait_for_log("Listening on")) << p.stdout_text() << p.stderr_text();
        const std::string log = p.stdout_text();
        EXPECT_TRUE(has_line(log, kSeeding + "admin@tarnwick.local")) << log;
        EXPECT_TRUE(has_line(log, "Listening on http://" + addr)) << log;
        EXPECT_LT(log.find("seeding"), log.find("Listening")) << log;
        EXPECT_EQ(log.find("first-secret"), std::string::npos) << "the password is never logged";
        EXPECT_TRUE(fs::is_regular_file(dir_ / "tarnwick.db"));
        EXPECT_TRUE(fs::is_directory(dir_ / "uploads"));

        EXPECT_EQ(query(dir_ / "tarnwick.db", "SELECT email || '|' || name || '|' || role || '|' || "
                                              "length(password_hash) || '|' || count(*) FROM users"),
                  "admin@tarnwick.local|Admin|admin|97|1");
        HttpClient c(port);
        EXPECT_EQ(c.get("/health").body, "ok");
        auto res = c.post_form("/login", form({{"email", "admin@tarnwick.local"}, {"password", "first-secret"}}));
        EXPECT_EQ(res.status, 303);
        EXPECT_EQ(c.get("/admin/users").status, 200);
        EXPECT_EQ(p.stderr_text(), "");
    }
    // A database that has a user starts without ADMIN_PASSWORD, and seeds nothing.
    Process again(dir_, {"BIND_ADDR=" + addr});
    ASSERT_TRUE(again.wait_for_log("Listening on")) << again.stdout_text() << again.stderr_text();
    EXPECT_EQ(again.stdout_text().find("seeding"), std::string::npos) << again.stdout_text();
    EXPECT_EQ(query(dir_ / "tarnwick.db", "SELECT count(*) FROM users"), "1");
    EXPECT_EQ(query(dir_ / "tarnwick.db", "SELECT count(*) FROM _schema_migrations"), "3");
}

TEST_F(Startup, EmptyDatabaseWithoutUsableAdminPasswordStops) {
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>("")}) {
        fs::remove_all(dir_ / "tarnwick.db");
        std::vector<std::string> env = {"BIND_ADDR=127.0.0.1:" + std::to_string(free_port())};
        if (password) env.push_back("ADMIN_PASSWORD=" + *password);
        Process p(dir_, env);
        EXPECT_EQ(p.wait_exit(), 1) << p.stderr_text();
        const std::string err = p.stderr_text();
        EXPECT_TRUE(err.starts_with("Error: ")) << err;
        EXPECT_NE(err.find("ADMIN_PASSWORD"), std::string::npos) << err;
        EXPECT_EQ(p.stdout_text().find("Listening"), std::string::npos);
        EXPECT_EQ(query(dir_ / "tarnwick.db",
                        "SELECT count(*) FROM sqlite_master WHERE name IN ('users', 'orders', 'attachments')"),
                  "3");
        EXPECT_EQ(query(dir_ / "tarnwick.db", "SELECT count(*) FROM users"), "0");
    }
}

TEST_F(Startup, RefusalsEndWithStatusOneAndAnErrorLine) {
    Listener taken;
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string error;  // a part of the message after "Error: "
    };
    const Case cases[] = {
        {"port in use", {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:" + std::to_string(taken.port())}, ""},
        {"unknown URL parameter",
         {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:0", "DATABASE_URL=sqlite://t.db?foo=1"},
         "unknown query parameter `foo` while parsing connection URL"},
        {"database folder missing", {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:0", "DATABASE_URL=sqlite://no/t.db"},
         ""},
        {"name that does not resolve", {"ADMIN_PASSWORD=x", "BIND_ADDR=nonexistent.invalid:3000"},
         "could not resolve to any address"},
    };
    for (const auto& c : cases) {
        const fs::path cwd = dir_ / c.what;
        fs::create_directory(cwd);
        Process p(cwd, c.env);
        EXPECT_EQ(p.wait_exit(), 1) << c.what << ": " << p.stderr_text();
        const std::string err = p.stderr_text();
        EXPECT_TRUE(err.starts_with("Error: ")) << c.what << ": " << err;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(p.stdout_text().find("Listening"), std::string::npos) << c.what;
    }
}

TEST_F(Startup, DotEnvSuppliesWhatTheEnvironmentLacks) {
    const unsigned short port = free_port();
    std::ofstream(dir_ / ".env") << "# settings for this folder\n"
                                    "BIND_ADDR=127.0.0.1:1\n"
                                    "ADMIN_EMAIL=from-file@example.com\n"
                                    "UPLOAD_DIR=files/in/here\n";
    Process p(dir_, {"ADMIN_PASSWORD=pw", "BIND_ADDR=127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(p.wait_for_log("Listening on")) << p.stdout_text() << p.stderr_text();
    const std::string log = p.stdout_text();
    EXPECT_TRUE(has_line(log, kSeeding + "from-file@example.com")) << log;
    EXPECT_TRUE(has_line(log, "Listening on http://127.0.0.1:" + std::to_string(port))) << log;
    EXPECT_TRUE(fs::is_directory(dir_ / "files" / "in" / "here"));
    EXPECT_FALSE(fs::exists(dir_ / "uploads"));
    EXPECT_EQ(HttpClient(port).get("/health").status, 200);
}

TEST_F(Startup, UploadLimitsAreSettingsCheckedAtStart) {
    struct Case {
        std::string setting;
        std::string variable;
    };
    const Case refused[] = {
        {"MAX_UPLOAD_BYTES=2G", "MAX_UPLOAD_BYTES"},
        {"MAX_UPLOAD_BYTES=10 MB", "MAX_UPLOAD_BYTES"},
        {"MAX_UPLOAD_BYTES=", "MAX_UPLOAD_BYTES"},
        {"MAX_UPLOAD_PARTS=0", "MAX_UPLOAD_PARTS"},
        {"MAX_UPLOAD_PARTS=many", "MAX_UPLOAD_PARTS"},
    };
    for (const auto& c : refused) {
        const fs::path cwd = dir_ / ("refused-" + std::to_string(&c - refused));
        fs::create_directory(cwd);
        Process p(cwd, {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:0", c.setting});
        EXPECT_EQ(p.wait_exit(), 1) << c.setting << ": " << p.stderr_text();
        const std::string err = p.stderr_text();
        EXPECT_TRUE(err.starts_with("Error: " + c.variable)) << c.setting << ": " << err;
        EXPECT_EQ(p.stdout_text().find("Listening"), std::string::npos) << c.setting;
    }

    // A suffixed size, from the environment or from ".env", is the limit the form shows.
    std::ofstream(dir_ / ".env") << "MAX_UPLOAD_PARTS=5\n";
    const unsigned short port = free_port();
    Process p(dir_, {"ADMIN_PASSWORD=pw", "BIND_ADDR=127.0.0.1:" + std::to_string(port), "MAX_UPLOAD_BYTES=3M"});
    ASSERT_TRUE(p.wait_for_log("Listening on")) << p.stdout_text() << p.stderr_text();
    SqliteProbe(dir_ / "tarnwick.db")
        .exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('C', 'J', 1)");
    HttpClient c(port);
    ASSERT_EQ(c.post_form("/login", form({{"email", "admin@tarnwick.local"}, {"password", "pw"}})).status, 303);
    auto page = c.get("/orders/1");
    EXPECT_NE(page.body.find("(max 3 MB in total)"), std::string::npos) << page.body;
    std::string body;
    for (int i = 0; i < 6; ++i) {
        body += "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f" + std::to_string(i) +
                "\"\r\n\r\nx\r\n";
    }
    auto res = c.request(boost::beast::http::verb::post, "/orders/1/attachments", body + "--b--\r\n",
                         {{"Content-Type", "multipart/form-data; boundary=b"}});
    EXPECT_EQ(res.status, 413);
    EXPECT_NE(res.body.find("at most 5 files"), std::string::npos) << res.body;
    EXPECT_EQ(query(dir_ / "tarnwick.db", "SELECT count(*) FROM attachments"), "5");
}

TEST_F(Startup, AnUnparsableLogFilterIsReportedOnceAndTheDefaultApplies) {
    Process p(dir_, {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:0", "TARNWICK_LOG=tarnwick=loud"});
    ASSERT_TRUE(p.wait_for_log("Listening on")) << p.stderr_text();
    const std::string log = p.stdout_text();
    const std::string warning =
        "  WARN tarnwick: TARNWICK_LOG \"tarnwick=loud\" is not a log filter (e.g. tarnwick=info,http_server=error); "
        "using tarnwick=debug\n";
    const auto first = log.find(warning);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "once: " << log;
    EXPECT_LT(first, log.find("seeding")) << "before anything else";
    EXPECT_TRUE(has_line(log, kSeeding + "admin@tarnwick.local")) << "the default filter shows the start: " << log;
}

namespace {

// The server's standard output when it is a terminal, until "Listening on".
std::string output_on_a_terminal(const fs::path& cwd, std::vector<std::string> env) {
    int master = -1;
    const std::string program = tarnwick_binary().string();
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "forkpty failed";
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(127);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (screen.find("Listening on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        screen.append(buf, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return screen;
}

}  // namespace

TEST_F(Startup, ColoursOnlyOnATerminalAndNeverWithNoColor) {
    const std::vector<std::string> env = {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:0"};
    const std::string coloured = output_on_a_terminal(dir_, env);
    EXPECT_NE(coloured.find("\x1b[32m INFO\x1b[0m"), std::string::npos) << coloured;

    std::vector<std::string> no_color = env;
    no_color.push_back("NO_COLOR=1");
    const std::string plain = output_on_a_terminal(dir_, no_color);
    EXPECT_NE(plain.find(" INFO tarnwick: Listening on"), std::string::npos) << plain;
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;

    Process to_file(dir_, env);
    ASSERT_TRUE(to_file.wait_for_log("Listening on"));
    const std::string written = read_file(dir_ / "stdout.log");
    EXPECT_NE(written.find(" INFO tarnwick: Listening on"), std::string::npos) << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos) << "no colour codes in a file";
}
