// The real executable started as an operator would: in an empty working
// folder, with nothing but a few variables set. What it creates, logs,
// and how it refuses to start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/test_server.hpp"

#ifndef TARNWICK_BINARY
#error "TARNWICK_BINARY must name the built server executable"
#endif

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The log without colour codes, so that lines can be compared as text.
std::string strip_ansi(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), ""); }

// A loopback socket listening on a free port; closed again unless kept.
struct Listener {
    int fd = -1;
    unsigned short port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("no free port");
        }
        port = ntohs(addr.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

unsigned short free_port() { return Listener().port; }

// One run of the server binary in `cwd`, with exactly `env` as its
// environment (plus the sanitizer settings of this process, if any).
class Process {
public:
    Process(const fs::path& cwd, std::vector<std::string> env) : out_(cwd / "stdout.log"), err_(cwd / "stderr.log") {
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Opened (and emptied) before the fork, so that no output of an
        // earlier run in the same folder can be mistaken for this one's.
        int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0) throw std::runtime_error("cannot create the log files");
        pid_ = fork();
        if (pid_ == 0) {
            if (::chdir(cwd.c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(127);
            char* argv[] = {const_cast<char*>(TARNWICK_BINARY), nullptr};
            ::execve(TARNWICK_BINARY, argv, envp.data());
            _exit(127);
        }
        ::close(out);
        ::close(err);
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    ~Process() { kill(); }

    // Exit status when the process ended by itself within `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 60s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }
    // True once the log holds `text`; false when the process ended first.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = 60s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (stdout_text().find(text) != std::string::npos) return true;
            if (wait_exit(0ms)) return stdout_text().find(text) != std::string::npos;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string stdout_text() const { return strip_ansi(slurp(out_)); }
    std::string stderr_text() const { return slurp(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string query(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

const char* kLogPrefix = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO tarnwick: ";

bool has_line(const std::string& log, const std::string& message) {
    std::regex line(std::string("(^|\n)") + kLogPrefix + std::regex_replace(message, std::regex("[.?*+^$|()\\[\\]{}\\\\]"), "\\$&") + "\n");
    return std::regex_search(log, line);
}

const std::string kSeeding = "No users found \xE2\x80\x94 seeding admin user: ";

class Startup : public ::testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir(); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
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
        {"port in use", {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:" + std::to_string(taken.port)}, ""},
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
