// The real executable started as an operator would: in an empty working
// folder, with nothing but a few variables set. What it creates, logs,
// and how it refuses to start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <sched.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>

#include "support/command.hpp"
#include "db/migrations.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sqlite_probe.hpp"
#include "util/cpus.hpp"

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
        EXPECT_EQ(query(dir_ / "tarnwick.db", "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(query(dir_ / "tarnwick.db", "SELECT count(*) FROM _tarnwick_extension_migrations"),
                  std::to_string(tarnwick::db::extension_migrations().size()));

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

TEST_F(Startup, AFileFromAnOlderReleaseSwitchesToWalAndKeepsItsData) {
    const fs::path db = dir_ / "tarnwick.db";
    {
        // As a release before the write-ahead log left it: a rollback
        // journal, the schema and its ledger, a user and an order.
        tarnwick::db::ConnectOptions old;
        old.filename = db.string();
        old.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        tarnwick::db::Connection conn(old);
        tarnwick::db::run_migrations(conn, tarnwick::db::migrations());
        conn.exec("INSERT INTO users (email, name, password_hash) VALUES ('old@example.com', 'Old', 'x');"
                  "INSERT INTO orders (customer_name, job_description, created_by) VALUES ('Old order', 'j', 1);");
    }
    ASSERT_EQ(query(db, "PRAGMA journal_mode"), "delete");
    const unsigned short port = free_port();
    Process p(dir_, {"BIND_ADDR=127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(p.wait_for_log("Listening on")) << p.stdout_text() << p.stderr_text();
    EXPECT_EQ(query(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query(db, "SELECT group_concat(customer_name) FROM orders"), "Old order");
    EXPECT_EQ(query(db, "SELECT group_concat(version) FROM _schema_migrations"), "1,2,3");
    EXPECT_EQ(query(db, "SELECT count(*) FROM _tarnwick_extension_migrations"),
              std::to_string(tarnwick::db::extension_migrations().size()));
    EXPECT_EQ(p.stdout_text().find("seeding"), std::string::npos);
    EXPECT_EQ(p.stdout_text().find("WARN"), std::string::npos) << p.stdout_text();
}

TEST_F(Startup, UrlsThatOnlyReadStartOnAFileAnEarlierStartPrepared) {
    {
        Process first(dir_, {"ADMIN_PASSWORD=pw", "BIND_ADDR=127.0.0.1:" + std::to_string(free_port())});
        ASSERT_TRUE(first.wait_for_log("Listening on")) << first.stderr_text();
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait_exit(10s), 0);
    }
    struct Case {
        const char* query;
        const char* said;  // in the log ("" for nothing)
    };
    const Case cases[] = {
        {"?mode=ro", ""},
        {"?immutable=true", "Database opened read-only: it stays in delete journal mode"},
    };
    for (const auto& c : cases) {
        const unsigned short port = free_port();
        Process p(dir_, {"BIND_ADDR=127.0.0.1:" + std::to_string(port), std::string("DATABASE_URL=sqlite://tarnwick.db") + c.query});
        ASSERT_TRUE(p.wait_for_log("Listening on")) << c.query << ": " << p.stderr_text();
        EXPECT_EQ(HttpClient(port).get("/login").status, 200) << c.query;
        const std::string log = p.stdout_text();
        if (*c.said != '\0') EXPECT_TRUE(has_line(log, c.said)) << c.query << ": " << log;
        EXPECT_EQ(log.find("WARN"), std::string::npos) << c.query << ": " << log;
    }
}

TEST_F(Startup, AFailedFirstStartLeavesNothingOfItsOwnBehind) {
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>("")}) {
        std::vector<std::string> env = {"BIND_ADDR=127.0.0.1:" + std::to_string(free_port())};
        if (password) env.push_back("ADMIN_PASSWORD=" + *password);
        Process p(dir_, env);
        EXPECT_EQ(p.wait_exit(), 1) << p.stderr_text();
        const std::string err = p.stderr_text();
        EXPECT_TRUE(err.starts_with("Error: ")) << err;
        EXPECT_NE(err.find("ADMIN_PASSWORD"), std::string::npos) << err;
        EXPECT_EQ(p.stdout_text().find("Listening"), std::string::npos);
        for (const char* made : {"tarnwick.db", "tarnwick.db-journal", "uploads"}) {
            EXPECT_FALSE(fs::exists(dir_ / made)) << made;
        }
    }

    // What was there before stays: a folder with a file in it, below which
    // the start made further folders, and a database file.
    fs::create_directories(dir_ / "kept/files");
    write_file(dir_ / "kept/files/a.pdf", "x");
    {
        Process p(dir_, {"BIND_ADDR=127.0.0.1:0", "UPLOAD_DIR=kept/files/new/deeper/", "DATABASE_URL=sqlite://kept/t.db"});
        EXPECT_EQ(p.wait_exit(), 1) << p.stderr_text();
    }
    EXPECT_EQ(read_file(dir_ / "kept/files/a.pdf"), "x");
    EXPECT_FALSE(fs::exists(dir_ / "kept/files/new"));
    EXPECT_FALSE(fs::exists(dir_ / "kept/t.db"));

    write_file(dir_ / "tarnwick.db", "");  // an empty database, made by the operator
    {
        Process p(dir_, {"BIND_ADDR=127.0.0.1:0"});
        EXPECT_EQ(p.wait_exit(), 1) << p.stderr_text();
    }
    EXPECT_FALSE(fs::exists(dir_ / "uploads"));
    ASSERT_TRUE(fs::exists(dir_ / "tarnwick.db"));
    EXPECT_EQ(query(dir_ / "tarnwick.db",
                    "SELECT count(*) FROM sqlite_master WHERE name IN ('users', 'orders', 'attachments')"),
              "3");
    EXPECT_EQ(query(dir_ / "tarnwick.db", "SELECT count(*) FROM users"), "0");
}

TEST_F(Startup, RefusalsNameWhatFailedInTheOperatorsTerms) {
    Listener taken;
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string error;  // the whole standard error; CWD stands for the working folder
        void (*prepare)(const fs::path& cwd) = nullptr;
    };
    const std::string port = std::to_string(taken.port());
    const Case cases[] = {
        {"port in use", {"BIND_ADDR=127.0.0.1:" + port},
         "Error: cannot listen on 127.0.0.1:" + port + ": address already in use\n"},
        {"name that does not resolve", {"BIND_ADDR=nonexistent.invalid:3000"},
         "Error: cannot listen on nonexistent.invalid:3000: could not resolve to any address\n"},
        {"port out of range", {"BIND_ADDR=127.0.0.1:70000"},
         "Error: cannot listen on 127.0.0.1:70000: invalid port value\n"},
        {"unknown URL parameter", {"BIND_ADDR=127.0.0.1:0", "DATABASE_URL=sqlite://t.db?foo=1"},
         "Error: unknown query parameter `foo` while parsing connection URL\n"},
        {"database folder missing", {"BIND_ADDR=127.0.0.1:0", "DATABASE_URL=sqlite://no/t.db"},
         "Error: cannot open the database CWD/no/t.db: unable to open database file (no folder CWD/no)\n"},
        {"upload folder is a file", {"BIND_ADDR=127.0.0.1:0", "UPLOAD_DIR=./taken"},
         "Error: the upload folder ./taken is a file, not a folder (UPLOAD_DIR)\n",
         [](const fs::path& cwd) { write_file(cwd / "taken", "a file"); }},
        {"upload folder below a file", {"BIND_ADDR=127.0.0.1:0", "UPLOAD_DIR=taken/uploads"},
         "Error: cannot create the upload folder taken/uploads: not a directory\n",
         [](const fs::path& cwd) { write_file(cwd / "taken", "a file"); }},
        {"trusted proxy by name", {"BIND_ADDR=127.0.0.1:0", "TRUSTED_PROXIES=127.0.0.1 proxy.lan"},
         "Error: TRUSTED_PROXIES: \"proxy.lan\" is neither an IP address nor a CIDR range (such as 10.0.0.0/8 or "
         "fd00::/8)\n"},
    };
    for (const auto& c : cases) {
        const fs::path cwd = dir_ / c.what;
        fs::create_directory(cwd);
        if (c.prepare) c.prepare(cwd);
        std::vector<std::string> env = c.env;
        env.push_back("ADMIN_PASSWORD=x");
        Process p(cwd, env);
        EXPECT_EQ(p.wait_exit(), 1) << c.what << ": " << p.stderr_text();
        const std::string expected =
            std::regex_replace(c.error, std::regex("CWD"), fs::canonical(cwd).string());
        EXPECT_EQ(p.stderr_text(), expected) << c.what;
        EXPECT_EQ(p.stdout_text().find("Listening"), std::string::npos) << c.what;
        EXPECT_FALSE(fs::exists(cwd / "tarnwick.db")) << c.what << ": a failed first start removes what it made";
        EXPECT_FALSE(fs::exists(cwd / "uploads")) << c.what;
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
        {"WORKER_THREADS=0", "WORKER_THREADS"},
        {"WORKER_THREADS=257", "WORKER_THREADS"},
        {"WORKER_THREADS=", "WORKER_THREADS"},
        {"WORKER_THREADS=two", "WORKER_THREADS"},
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

// The count follows what the process may use, whatever the machine has: one
// CPU under taskset, the same figure this test process would get, or the
// setting.
TEST_F(Startup, ThreadCountComesFromTheUsableCpusOrTheSetting) {
    cpu_set_t mine;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    int one_cpu = 0;
    while (!CPU_ISSET(one_cpu, &mine)) ++one_cpu;
    const std::size_t here = tarnwick::util::available_cpus();
    struct Case {
        std::vector<std::string> wrapper;
        std::vector<std::string> env;
        std::string line;
    };
    std::vector<Case> cases = {
        {{}, {}, "Using " + std::to_string(here) + (here == 1 ? " worker thread" : " worker threads") +
                     " (CPUs available to the process)"},
        {{}, {"WORKER_THREADS=3"}, "Using 3 worker threads (WORKER_THREADS)"},
    };
    if (auto taskset = find_tool("taskset")) {
        cases.push_back({{taskset->string(), "-c", std::to_string(one_cpu)}, {},
                         "Using 1 worker thread (CPUs available to the process)"});
        cases.push_back({{taskset->string(), "-c", std::to_string(one_cpu)}, {"WORKER_THREADS=1"},
                         "Using 1 worker thread (WORKER_THREADS)"});
    }
    for (const auto& c : cases) {
        const std::string what = c.line + (c.wrapper.empty() ? "" : " under taskset");
        const fs::path cwd = dir_ / std::to_string(&c - cases.data());
        fs::create_directory(cwd);
        const unsigned short port = free_port();
        std::vector<std::string> env = c.env;
        env.push_back("ADMIN_PASSWORD=pw");
        env.push_back("BIND_ADDR=127.0.0.1:" + std::to_string(port));
        Process p(cwd, env, Launch{.wrapper = c.wrapper});
        ASSERT_TRUE(p.wait_for_log("Listening on")) << what << "\n" << p.stdout_text() << p.stderr_text();
        const std::string log = p.stdout_text();
        EXPECT_TRUE(has_line(log, c.line)) << what << "\n" << log;
        EXPECT_LT(log.find("worker thread"), log.find("Listening on")) << log;
        EXPECT_EQ(HttpClient(port).get("/health").status, 200) << what;
    }
}
namespace {

// A wrapper that runs the server in a mount namespace of its own after
// `setup` (a shell command) has mounted what the case needs there; nullopt
// where that cannot be done (no unshare, not root, mounts not allowed).
std::optional<Launch> in_own_mounts(const std::string& setup) {
    auto unshare = find_tool("unshare");
    auto sh = find_tool("sh");
    if (!unshare || !sh || ::geteuid() != 0) return std::nullopt;
    TempDir probe;
    auto tried = run_program(*unshare, {"--mount", "--", sh->string(), "-c", "mount -t tmpfs tmpfs " + probe.path().string()},
                             probe, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    if (tried.status != 0) return std::nullopt;
    return Launch{{unshare->string(), "--mount", "--", sh->string(), "-c", setup + " && exec \"$0\""}};
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

TEST_F(Startup, AnUploadFolderThatCannotTakeAFileStopsTheStart) {
    struct Case {
        const char* what;
        std::optional<Launch> launch;  // nullopt: cannot be made here
        std::string reason;
    };
    std::vector<Case> cases;
    const fs::path uploads = dir_ / "uploads";
    if (::geteuid() == 0) {
        // Root writes into any folder whatever its mode: a file system that refuses it.
        cases.push_back({"full file system",
                         in_own_mounts("mount -t tmpfs -o size=64k tmpfs " + quoted(uploads) +
                                       " && { head -c 1048576 /dev/zero > " + quoted(uploads / "filler") + " 2>/dev/null; true; }"),
                         "writing a test file: No space left on device"});
        cases.push_back({"read-only file system", in_own_mounts("mount -t tmpfs -o ro tmpfs " + quoted(uploads)),
                         "creating a test file: Read-only file system"});
    } else {
        cases.push_back({"read-only folder", Launch{}, "creating a test file: Permission denied"});
    }
    for (const auto& c : cases) {
        if (!c.launch) {
            std::cout << "[ SKIPPED  ] " << c.what << ": needs root and a mount namespace of its own\n";
            continue;
        }
        fs::remove_all(uploads);
        fs::create_directory(uploads);
        if (::geteuid() != 0) fs::permissions(uploads, fs::perms::owner_read | fs::perms::owner_exec);
        Process p(dir_, {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:0"}, *c.launch);
        EXPECT_EQ(p.wait_exit(), 1) << c.what << ": " << p.stderr_text();
        EXPECT_EQ(p.stderr_text(), "Error: the upload folder ./uploads cannot take a file: " + c.reason + "\n") << c.what;
        EXPECT_EQ(p.stdout_text().find("Listening"), std::string::npos) << c.what;
        EXPECT_FALSE(fs::exists(dir_ / "tarnwick.db")) << c.what;
        EXPECT_TRUE(fs::is_directory(uploads)) << c.what << ": the folder was there before";
        fs::permissions(uploads, fs::perms::owner_all);
    }
}

TEST_F(Startup, ADatabaseThatCannotBeWrittenStopsTheStartUnlessTheSettingsAskForReadOnly) {
    fs::create_directory(dir_ / "data");
    const std::string url = "DATABASE_URL=sqlite://data/tarnwick.db";
    {
        Process first(dir_, {"ADMIN_PASSWORD=x", "BIND_ADDR=127.0.0.1:0", url});
        ASSERT_TRUE(first.wait_for_log("Listening on")) << first.stderr_text();
    }
    // Read-only as the database on a read-only mount would be; for a user
    // other than root the file's mode does it.
    std::optional<Launch> launch = Launch{};
    if (::geteuid() == 0) {
        const std::string data = quoted(dir_ / "data");
        launch = in_own_mounts("mount --bind " + data + " " + data + " && mount -o remount,bind,ro " + data);
    } else {
        fs::permissions(dir_ / "data/tarnwick.db", fs::perms::owner_read);
    }
    if (!launch) GTEST_SKIP() << "root writes to a read-only file: needs a mount namespace of its own";
    Process refused(dir_, {"BIND_ADDR=127.0.0.1:0", url}, *launch);
    EXPECT_EQ(refused.wait_exit(), 1) << refused.stdout_text();
    EXPECT_EQ(refused.stderr_text(), "Error: the database " + fs::canonical(dir_ / "data/tarnwick.db").string() +
                                         " cannot be written: attempt to write a readonly database\n");
    EXPECT_TRUE(fs::exists(dir_ / "data/tarnwick.db")) << "a database that was there stays";

    const unsigned short port = free_port();
    Process asked(dir_, {"BIND_ADDR=127.0.0.1:" + std::to_string(port), url + "?mode=ro"}, *launch);
    ASSERT_TRUE(asked.wait_for_log("Listening on")) << asked.stderr_text();
    HttpClient c(port);
    EXPECT_EQ(c.get("/health").body, "ok");
    auto ready = c.get("/health/ready");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body, "the database cannot be written: attempt to write a readonly database");
    if (::geteuid() != 0) fs::permissions(dir_ / "data/tarnwick.db", fs::perms::owner_read | fs::perms::owner_write);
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
