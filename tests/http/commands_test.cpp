// The operator's commands of the executable, run as an operator runs them:
// in the server's folder, with the settings in its .env file, while the
// real server runs there.
#include <gtest/gtest.h>

#include <pty.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/html_text.hpp"
#include "support/http_client.hpp"
#include "support/image_fixtures.hpp"
#include "support/process.hpp"
#include "support/sqlite_probe.hpp"
#include "support/test_server.hpp"
#include "storage/thumbnail.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::int64_t id_from_location(const HttpResponse& res) {
    return std::stoll(res.header("Location").substr(res.header("Location").rfind('/') + 1));
}

}  // namespace

class Commands : public ::testing::Test {
protected:
    // One server for the suite, its settings only in .env: the commands
    // must find the same ones.
    static void SetUpTestSuite() {
        dir = std::make_unique<TempDir>();
        port = free_port();
        write_file(*dir / ".env", "BIND_ADDR=127.0.0.1:" + std::to_string(port) + "\nADMIN_EMAIL=" + kAdminEmail +
                                      "\nADMIN_PASSWORD=" + kAdminPassword + "\nNO_COLOR=1\n");
        server = std::make_unique<Process>(*dir, std::vector<std::string>{});
        ASSERT_TRUE(server->wait_for_log("Listening on")) << server->stdout_text() << server->stderr_text();
    }
    static void TearDownTestSuite() {
        server.reset();
        dir.reset();
    }

    static Finished tarnwick(const std::vector<std::string>& args, const std::string& input = "",
                             std::vector<std::string> env = {}) {
        return run_tarnwick(args, *dir, std::move(env), input);
    }

    static HttpClient sign_in(const std::string& email, const std::string& password) {
        HttpClient c(port);
        auto res = c.post_form("/login", form({{"email", email}, {"password", password}}));
        EXPECT_EQ(res.status, 303) << email;
        return c;
    }
    static bool can_sign_in(const std::string& email, const std::string& password) {
        HttpClient c(port);
        return c.post_form("/login", form({{"email", email}, {"password", password}})).status == 303;
    }
    static std::int64_t create_order(HttpClient& c, const std::string& name) {
        auto res = c.post_form("/orders", form({{"customer_name", name}, {"job_description", "job"}}));
        EXPECT_EQ(res.status, 303);
        return id_from_location(res);
    }
    static void upload(HttpClient& c, std::int64_t order, const std::string& name, const std::string& content) {
        auto res = c.post_multipart("/orders/" + std::to_string(order) + "/attachments", {{"file", name, content}});
        EXPECT_EQ(res.status, 303);
    }
    static std::string stored_name(const std::string& original) {
        return SqliteProbe(db_path()).scalar("SELECT filename FROM attachments WHERE original_name = '" + original + "'");
    }
    static fs::path db_path() { return *dir / "tarnwick.db"; }
    static fs::path uploads() { return *dir / "uploads"; }

    static inline std::unique_ptr<TempDir> dir;
    static inline unsigned short port = 0;
    static inline std::unique_ptr<Process> server;
};

TEST_F(Commands, HelpVersionAndCommandLinesTheyCannotTake) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // a regex the whole standard output matches
        std::string err;  // the whole standard error
    };
    const Case cases[] = {
        {{"--version"}, 0, R"(tarnwick \d+\.\d+\.\d+ \(revision ([0-9a-f]{12}|unknown)\)\n)", ""},
        {{"--help"}, 0, R"(Usage: tarnwick \[COMMAND \[ARGUMENTS\]\]\n[^]*  reset-password EMAIL\n[^]*)"
                        R"(  backup DIR\n[^]*  check \[--prune-files\] \[--prune-sessions\] \[--thumbnails\]\n[^]*  healthcheck\n[^]*)", ""},
        {{"reset-password", "--help"}, 0, R"(Usage: tarnwick reset-password EMAIL\n\n[^]*)", ""},
        {{"backup", "-h"}, 0, R"(Usage: tarnwick backup DIR\n\n[^]*)", ""},
        {{"check", "--prune-files", "--help"}, 0, R"(Usage: tarnwick check \[--prune-files\] \[--prune-sessions\] \[--thumbnails\]\n\n[^]*)", ""},
        {{"healthcheck", "--help"}, 0, R"(Usage: tarnwick healthcheck\n\n[^]*)", ""},
        {{"backup"}, 1, "", "Error: missing argument\nUsage: tarnwick backup DIR\n"},
        {{"backup", "a", "b"}, 1, "", "Error: unexpected argument b\nUsage: tarnwick backup DIR\n"},
        {{"check", "--prune-all"}, 1, "",
         "Error: unknown option --prune-all\nUsage: tarnwick check [--prune-files] [--prune-sessions] [--thumbnails]\n"},
        {{"healthcheck", "now"}, 1, "", "Error: unexpected argument now\nUsage: tarnwick healthcheck\n"},
        {{"--version", "2"}, 1, "", "Error: unexpected argument 2\n"},
        // A plea for help wherever it stands.
        {{"-h", "x"}, 0, R"(Usage: tarnwick \[COMMAND \[ARGUMENTS\]\]\n[^]*)", ""},
        {{"x", "--help"}, 0, R"(Usage: tarnwick \[COMMAND \[ARGUMENTS\]\]\n[^]*)", ""},
        {{"--version", "--help"}, 0, R"(Usage: tarnwick \[COMMAND \[ARGUMENTS\]\]\n[^]*)", ""},
        {{"-h", "backup"}, 0, R"(Usage: tarnwick backup DIR\n\n[^]*)", ""},
        {{"backup", "saved", "--help"}, 0, R"(Usage: tarnwick backup DIR\n\n[^]*)", ""},
        {{"reset-password", "a@example.com", "-h"}, 0, R"(Usage: tarnwick reset-password EMAIL\n\n[^]*)", ""},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        auto done = tarnwick(c.args);
        EXPECT_EQ(done.status, c.status) << what << done.err;
        EXPECT_TRUE(std::regex_match(done.out, std::regex(c.out))) << what << ":\n" << done.out;
        EXPECT_EQ(done.err, c.err) << what;
    }
    auto unknown = tarnwick({"restore", "x"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.starts_with("Error: unknown command restore\n\nUsage: tarnwick")) << unknown.err;
}

TEST_F(Commands, CommandsNeverCreateADatabase) {
    TempDir elsewhere;
    fs::create_directory(elsewhere / "uploads");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check"}, {"backup", "saved"}, {"reset-password", "a@example.com"}}) {
        auto done = run_tarnwick(args, elsewhere, {"DATABASE_URL=sqlite://wrong.db"}, "pw\n");
        EXPECT_EQ(done.status, 1) << args[0];
        EXPECT_EQ(done.err, "Error: no database at " + (fs::canonical(elsewhere.path()) / "wrong.db").string() +
                                " \xE2\x80\x94 run the command in the data folder or set DATABASE_URL\n");
        EXPECT_FALSE(fs::exists(elsewhere / "wrong.db")) << args[0];
        EXPECT_FALSE(fs::exists(elsewhere / "saved")) << args[0];
    }
}

TEST_F(Commands, ResetPasswordEndsEverySessionOfThatUser) {
    auto admin = sign_in(kAdminEmail, kAdminPassword);
    auto made = admin.post_form("/admin/users", form({{"email", "bob@example.com"}, {"name", "Bob"}, {"role", "user"},
                                                      {"password", "bob-old"}}));
    ASSERT_EQ(made.status, 303);
    const std::string bob_id = SqliteProbe(db_path()).scalar("SELECT id FROM users WHERE email = 'bob@example.com'");
    auto office = sign_in("bob@example.com", "bob-old");
    auto phone = sign_in("bob@example.com", "bob-old");

    auto done = tarnwick({"reset-password", "bob@example.com"}, "bob-new\r\nignored second line\n");
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "Password of bob@example.com (Bob, user " + bob_id + ") changed; 2 sessions ended.\n");
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(office.get("/").header("Location"), "/login") << "the old cookie is signed out";
    EXPECT_EQ(phone.get("/").header("Location"), "/login");
    EXPECT_EQ(admin.get("/").status, 200) << "other users stay signed in";
    EXPECT_FALSE(can_sign_in("bob@example.com", "bob-old"));
    EXPECT_TRUE(can_sign_in("bob@example.com", "bob-new"));

    struct Refused {
        std::string email, input, err;
    };
    const Refused refused[] = {
        {"nobody@example.com", "pw\n", "Error: no account has the e-mail address nobody@example.com (letter case counts)\n"},
        {"BOB@example.com", "pw\n", "Error: no account has the e-mail address BOB@example.com (letter case counts)\n"},
        {"bob@example.com", "\n", "Error: the password is empty; nothing changed\n"},
        {"bob@example.com", "", "Error: the password is empty; nothing changed\n"},
    };
    for (const auto& r : refused) {
        auto no = tarnwick({"reset-password", r.email}, r.input);
        EXPECT_EQ(no.status, 1) << r.email;
        EXPECT_EQ(no.err, r.err);
        EXPECT_EQ(no.out, "");
    }
    EXPECT_TRUE(can_sign_in("bob@example.com", "bob-new")) << "a refused reset changes nothing";
}

TEST_F(Commands, ALockOutIsLoggedAndLiftedByANewPasswordFromEitherSide) {
    auto admin = sign_in(kAdminEmail, kAdminPassword);
    ASSERT_EQ(admin.post_form("/admin/users", form({{"email", "leaver@example.com"}, {"name", "Leaver"},
                                                    {"role", "user"}, {"password", "leaver-old"}}))
                  .status,
              303);
    const std::string id = SqliteProbe(db_path()).scalar("SELECT id FROM users WHERE email = 'leaver@example.com'");
    const std::string admin_id = SqliteProbe(db_path()).scalar("SELECT id FROM users WHERE email = 'admin@example.com'");
    auto leaver = sign_in("leaver@example.com", "leaver-old");
    auto lock = [&] { ASSERT_EQ(admin.post_form("/admin/users/" + id + "/lock", "").status, 303); };
    auto locked = [&] {
        return SqliteProbe(db_path()).scalar("SELECT count(*) FROM user_lockouts WHERE user_id = " + id) == "1";
    };

    lock();
    ASSERT_TRUE(locked());
    EXPECT_EQ(leaver.get("/").header("Location"), "/login");
    auto done = tarnwick({"reset-password", "leaver@example.com"}, "leaver-command\n");
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "Password of leaver@example.com (Leaver, user " + id +
                            ") changed; 0 sessions ended; the lock-out is lifted.\n");
    EXPECT_FALSE(locked());
    EXPECT_TRUE(can_sign_in("leaver@example.com", "leaver-command"));

    lock();
    ASSERT_EQ(admin.post_form("/admin/users/" + id + "/update", form({{"email", "leaver@example.com"},
                                                                       {"name", "Leaver"}, {"role", "user"},
                                                                       {"password", "leaver-form"}}))
                  .status,
              303);
    EXPECT_FALSE(locked());
    EXPECT_TRUE(can_sign_in("leaver@example.com", "leaver-form"));

    // A new password for an account that was not locked says nothing of it.
    done = tarnwick({"reset-password", "leaver@example.com"}, "leaver-again\n");
    EXPECT_TRUE(done.out.ends_with(" changed; 1 session ended.\n")) << done.out;

    // Each lock ended the one session that the sign-in before it opened.
    const std::string locked_line = "INFO tarnwick::auth: locked out: user " + id +
                                    ", e-mail \"leaver@example.com\", by user " + admin_id + "; 1 session ended";
    const std::string unlocked_line = "INFO tarnwick::auth: unlocked: user " + id +
                                      ", e-mail \"leaver@example.com\", by user " + admin_id + " (a new password)";
    std::string log;
    for (int i = 0; i < 500; ++i) {
        log = server->stdout_text();
        if (contains(log, unlocked_line)) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(count(log, locked_line), 2u) << log;
    EXPECT_EQ(count(log, unlocked_line), 1u) << log;
    for (const char* secret : {"leaver-old", "leaver-form", "leaver-command", "$argon2"}) {
        EXPECT_FALSE(contains(log, secret)) << secret;
    }
}

TEST_F(Commands, ResetPasswordOnATerminalAsksTwiceWithoutEcho) {
    HttpClient admin = sign_in(kAdminEmail, kAdminPassword);
    admin.post_form("/admin/users", form({{"email", "tty@example.com"}, {"name", "Tty"}, {"role", "user"},
                                          {"password", "tty-old"}}));
    struct Case {
        std::string first, second;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"typo-one", "typo-two", 1, "the two passwords differ; nothing changed"},
        {"secret-on-tty", "secret-on-tty", 0, "changed; 0 sessions ended."},
    };
    for (const auto& c : cases) {
        int master = -1;
        pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir->path().c_str()) != 0) _exit(127);
            std::string program = tarnwick_binary().string();
            char* argv[] = {program.data(), const_cast<char*>("reset-password"), const_cast<char*>("tty@example.com"),
                            nullptr};
            char* envp[] = {nullptr};
            ::execve(program.c_str(), argv, envp);
            _exit(127);
        }
        // Reads what the terminal shows until `text` appears or it closes.
        std::string screen;
        auto read_until = [&](const std::string& text) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (screen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                char buf[512];
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                screen.append(buf, static_cast<std::size_t>(n));
            }
        };
        read_until("New password for tty@example.com: ");
        ASSERT_EQ(::write(master, (c.first + "\n").data(), c.first.size() + 1), static_cast<ssize_t>(c.first.size() + 1));
        read_until("The same again: ");
        ASSERT_EQ(::write(master, (c.second + "\n").data(), c.second.size() + 1),
                  static_cast<ssize_t>(c.second.size() + 1));
        read_until(c.says);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(master);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << screen;
        EXPECT_NE(screen.find(c.says), std::string::npos) << screen;
        EXPECT_EQ(screen.find(c.first), std::string::npos) << "echoed: " << screen;
        EXPECT_EQ(screen.find(c.second), std::string::npos) << "echoed: " << screen;
    }
    EXPECT_TRUE(can_sign_in("tty@example.com", "secret-on-tty"));
}

TEST_F(Commands, BackupDuringWritesHoldsEveryAcknowledgedOrderAndFile) {
    auto admin = sign_in(kAdminEmail, kAdminPassword);
    // Writers that go on while the backup runs: orders, every third with a file.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::set<std::int64_t> acknowledged;
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            HttpClient c = sign_in(kAdminEmail, kAdminPassword);
            for (int i = 0; i < 3000 && !stop; ++i) {
                auto id = create_order(c, "writer " + std::to_string(w) + " order " + std::to_string(i));
                if (i % 3 == 0) upload(c, id, "w" + std::to_string(w) + "-" + std::to_string(i) + ".txt", "content");
                std::lock_guard lock(mutex);
                acknowledged.insert(id);
            }
        });
    }
    auto snapshot = [&] {
        std::lock_guard lock(mutex);
        return acknowledged;
    };
    while (snapshot().size() < 30) std::this_thread::sleep_for(10ms);
    const std::set<std::int64_t> before = snapshot();
    auto done = tarnwick({"backup", (*dir / "backups").string()});
    const std::size_t during = snapshot().size() - before.size();
    stop = true;
    for (auto& t : writers) t.join();
    ASSERT_EQ(done.status, 0) << done.err;

    std::vector<fs::path> made;
    for (const auto& e : fs::directory_iterator(*dir / "backups")) made.push_back(e.path());
    ASSERT_EQ(made.size(), 1u) << "nothing left under a temporary name";
    const fs::path backup = made[0];
    EXPECT_TRUE(std::regex_match(backup.filename().string(), std::regex(R"(tarnwick-\d{8}-\d{6}Z)")));
    EXPECT_TRUE(std::regex_search(done.out, std::regex("^Backup written to " + backup.string() +
                                                        R"(\n  tarnwick\.db: .*, integrity ok; \d+ users?, \d+ orders, )"
                                                        R"(\d+ attachments\n  uploads/: \d+ files, .* \(hard links\)\n)")))
        << done.out;

    SqliteProbe copy(backup / "tarnwick.db");
    EXPECT_EQ(copy.scalar("PRAGMA integrity_check"), "ok");
    std::set<std::int64_t> in_copy;
    for (const auto& row : copy.rows("SELECT id FROM orders")) in_copy.insert(std::stoll(row[0]));
    for (auto id : before) EXPECT_TRUE(in_copy.contains(id)) << "order " << id << " was acknowledged before the backup";
    for (const auto& row : copy.rows("SELECT filename FROM attachments")) {
        ASSERT_TRUE(fs::exists(backup / "uploads" / row[0])) << row[0];
        struct stat original {}, linked {};
        ::stat((uploads() / row[0]).c_str(), &original);
        ::stat((backup / "uploads" / row[0]).c_str(), &linked);
        EXPECT_EQ(original.st_ino, linked.st_ino) << "same file system: a hard link";
    }
    RecordProperty("orders_written_during_backup", static_cast<int>(during));

    // The backup starts as a server of its own: restoring is putting it in place.
    const unsigned short restored_port = free_port();
    Process restored(backup, {"BIND_ADDR=127.0.0.1:" + std::to_string(restored_port), "NO_COLOR=1"});
    ASSERT_TRUE(restored.wait_for_log("Listening on")) << restored.stderr_text();
    HttpClient c(restored_port);
    ASSERT_EQ(c.post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}})).status, 303);
    const auto last = *before.rbegin();
    EXPECT_EQ(c.get("/orders/" + std::to_string(last)).status, 200);
    const std::string file = copy.scalar("SELECT filename FROM attachments ORDER BY id LIMIT 1");
    EXPECT_EQ(c.get("/uploads/" + file).body, "content");
}

TEST_F(Commands, BackupHoldsCommitsStillInTheLogAndOpensAlone) {
    // A reader at an older state keeps every later commit out of the main
    // file (no checkpoint can copy past it): those are only in the log.
    SqliteProbe reader(db_path());
    reader.exec("BEGIN");
    const std::string seen = reader.scalar("SELECT count(*) FROM orders");
    auto admin = sign_in(kAdminEmail, kAdminPassword);
    std::vector<std::int64_t> written;
    for (int i = 0; i < 5; ++i) written.push_back(create_order(admin, "in the log " + std::to_string(i)));
    ASSERT_GT(fs::file_size(db_path().string() + "-wal"), 0u);
    ASSERT_EQ(reader.scalar("SELECT count(*) FROM orders"), seen);

    TempDir saved;
    auto done = tarnwick({"backup", saved.path().string()});
    reader.exec("COMMIT");
    ASSERT_EQ(done.status, 0) << done.err;
    const fs::path backup = fs::directory_iterator(saved.path())->path();
    std::set<std::string> entries;
    for (const auto& e : fs::directory_iterator(backup)) entries.insert(e.path().filename().string());
    EXPECT_EQ(entries, (std::set<std::string>{"tarnwick.db", "uploads"})) << "no log or index beside the copy";

    // The copy alone, somewhere else, holds every acknowledged order.
    TempDir alone;
    fs::copy_file(backup / "tarnwick.db", alone / "tarnwick.db");
    SqliteProbe copy(alone / "tarnwick.db");
    EXPECT_EQ(copy.scalar("PRAGMA journal_mode"), "delete");
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(copy.scalar("SELECT customer_name FROM orders WHERE id = " + std::to_string(written[i])),
                  "in the log " + std::to_string(i));
    }
}

TEST_F(Commands, CheckFindsMissingAndStrayFilesAndPrunesOnlyWhatIsAsked) {
    auto admin = sign_in(kAdminEmail, kAdminPassword);
    const auto order = create_order(admin, "files");
    upload(admin, order, "kept.pdf", "kept");
    upload(admin, order, "lost.pdf", "lost");
    const std::string kept = stored_name("kept.pdf"), lost = stored_name("lost.pdf");
    const std::string lost_id = SqliteProbe(db_path()).scalar("SELECT id FROM attachments WHERE filename = '" + lost + "'");
    fs::remove(uploads() / lost);
    write_file(uploads() / "stray.bin", std::string(1000, 's'));
    fs::last_write_time(uploads() / "stray.bin", fs::file_time_type::clock::now() - 2h);
    write_file(uploads() / "fresh.part", "upload in progress");
    SqliteProbe(db_path()).exec("INSERT INTO sessions VALUES ('expired-1', x'00', 1), ('expired-2', x'00', 2)");
    const std::string live = SqliteProbe(db_path()).scalar("SELECT count(*) FROM sessions WHERE expiry_date > 2");

    auto report = tarnwick({"check"});
    EXPECT_EQ(report.status, 0) << report.out << report.err;
    for (const std::string& line :
         {std::string("  journal mode: wal\n"), std::string("  integrity: ok\n"), std::string("  foreign keys: ok\n"),
          std::string("  migrations: 3 applied\n"),
          "    " + lost + " (attachment " + lost_id + " of order " + std::to_string(order) + ")\n",
          std::string("    fresh.part  18 bytes, modified "), std::string("    stray.bin  1000 bytes, modified "),
          std::string("  writable: yes\n"), std::string("  takes a file: yes\n"),
          std::string("Sessions: 2 expired\n"), std::string("No fault in the database.\n")}) {
        EXPECT_NE(report.out.find(line), std::string::npos) << line << " in:\n" << report.out;
    }
    EXPECT_TRUE(std::regex_search(report.out, std::regex(R"(\n  extension migrations: \d+ applied\n)"))) << report.out;
    EXPECT_TRUE(std::regex_search(report.out, std::regex(R"(Attachments: \d+ rows, 1 without its file\n)"))) << report.out;
    EXPECT_TRUE(std::regex_search(report.out, std::regex(R"(\d+ files, 2 named by no row \(1018 bytes\)\n)"))) << report.out;
    EXPECT_EQ(report.out.find("    " + kept), std::string::npos) << "a file with its row is fine";
    EXPECT_TRUE(fs::exists(uploads() / "stray.bin")) << "nothing removed without being asked";

    auto pruned = tarnwick({"check", "--prune-files", "--prune-sessions"});
    EXPECT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_NE(pruned.out.find("  removed 1 file older than one hour, 1000 bytes\n"), std::string::npos) << pruned.out;
    EXPECT_NE(pruned.out.find("  removed 2 expired sessions\n"), std::string::npos) << pruned.out;
    EXPECT_FALSE(fs::exists(uploads() / "stray.bin"));
    EXPECT_TRUE(fs::exists(uploads() / "fresh.part")) << "an upload may still be writing it";
    EXPECT_TRUE(fs::exists(uploads() / kept));
    EXPECT_EQ(SqliteProbe(db_path()).scalar("SELECT count(*) FROM sessions"), live) << "live sessions stay";
    EXPECT_EQ(admin.get("/").status, 200);
    fs::remove(uploads() / "fresh.part");
}

// Photos whose thumbnail is missing are listed, and made on request (a
// damaged one is named with the reason); backups take thumbnails along; the
// thumbnails of a deleted order's photos stay with them, unnamed, and are
// pruned with them.
TEST_F(Commands, CheckMakesMissingThumbnailsAndTheyGoWhereTheirPhotosGo) {
    tarnwick::storage::start_image_library();
    auto admin = sign_in(kAdminEmail, kAdminPassword);
    const auto order = create_order(admin, "photos");
    const std::string jpeg = encode(halves(640, 480), ".jpg");
    upload(admin, order, "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    upload(admin, order, "door.jpg", jpeg);
    upload(admin, order, "notes.txt", "notes");
    const std::string cut = stored_name("cut.jpg"), door = stored_name("door.jpg");
    const std::string cut_id = SqliteProbe(db_path()).scalar("SELECT id FROM attachments WHERE filename = '" + cut + "'");
    const fs::path door_thumbnail = uploads() / (door.substr(0, 36) + ".thumb.webp");
    // The server makes them one after another, in the order of the uploads.
    for (int i = 0; i < 1000 && !fs::exists(door_thumbnail); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(door_thumbnail));
    fs::remove(door_thumbnail);

    auto report = tarnwick({"check"});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_TRUE(std::regex_search(report.out, std::regex(R"(
Thumbnails: \d+, 2 photos without one
)"))) << report.out;
    EXPECT_NE(report.out.find("    " + cut + " (attachment " + cut_id + " of order " + std::to_string(order) + ")\n"),
              std::string::npos)
        << report.out;
    EXPECT_NE(report.out.find("    " + door + " (attachment "), std::string::npos) << report.out;
    EXPECT_EQ(report.out.find(stored_name("notes.txt")), std::string::npos) << "not a photo";
    EXPECT_FALSE(fs::exists(door_thumbnail)) << "nothing made without being asked";

    auto made = tarnwick({"check", "--thumbnails"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("  made 1 thumbnail, 1 could not be made\n"), std::string::npos) << made.out;
    EXPECT_TRUE(std::regex_search(made.out, std::regex("    " + cut + R"( \(attachment \d+ of order \d+\): cannot decode it: .*Premature end)")))
        << made.out;
    EXPECT_TRUE(fs::exists(door_thumbnail));
    auto again = tarnwick({"check"});
    EXPECT_TRUE(std::regex_search(again.out, std::regex(R"(
Thumbnails: \d+, 1 photo without one
)"))) << again.out;

    auto saved = tarnwick({"backup", (*dir / "thumbnail-backups").string()});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const fs::path backup = fs::directory_iterator(*dir / "thumbnail-backups")->path();
    EXPECT_EQ(read_file(backup / "uploads" / door_thumbnail.filename()), read_file(door_thumbnail));

    // An order's deletion keeps its files, the thumbnails with them.
    EXPECT_EQ(admin.post_form("/orders/" + std::to_string(order) + "/delete", "").status, 303);
    ASSERT_TRUE(fs::exists(door_thumbnail));
    auto stray = tarnwick({"check"});
    EXPECT_NE(stray.out.find("    " + door_thumbnail.filename().string() + "  "), std::string::npos) << stray.out;
    for (const fs::path& f : {uploads() / door, door_thumbnail}) fs::last_write_time(f, fs::file_time_type::clock::now() - 2h);
    auto pruned = tarnwick({"check", "--prune-files"});
    EXPECT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_FALSE(fs::exists(uploads() / door));
    EXPECT_FALSE(fs::exists(door_thumbnail));
}

TEST_F(Commands, CheckExitsWithOneWhenTheDatabaseItselfHasAFault) {
    TempDir copies;
    auto saved = tarnwick({"backup", (copies / "b").string()});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const fs::path sound = fs::directory_iterator(copies / "b")->path();

    struct Case {
        const char* what;
        void (*damage)(const fs::path& db);
        std::string finding;  // a regex
        std::string verdict = "The database has a fault";
    };
    const Case cases[] = {
        {"an order whose creator is gone",
         [](const fs::path& db) {
             SqliteProbe(db).exec("PRAGMA foreign_keys = OFF; INSERT INTO orders (customer_name, job_description, "
                                  "created_by) VALUES ('orphan', 'j', 999)");
         },
         R"(  foreign keys: 1 row names a missing row\n    orders row \d+ names a missing row of users\n)"},
        {"an index that lost an entry",
         [](const fs::path& db) {
             // The e-mail index's copy of the administrator's address, changed
             // behind SQLite's back: the table and its index disagree.
             std::size_t page_size = 0, root = 0;
             {
                 SqliteProbe probe(db);
                 page_size = std::stoul(probe.scalar("PRAGMA page_size"));
                 root = std::stoul(probe.scalar("SELECT rootpage FROM sqlite_schema WHERE name = "
                                                "'sqlite_autoindex_users_1'"));
             }
             std::string bytes = read_file(db);
             const auto at = bytes.substr((root - 1) * page_size, page_size).find(kAdminEmail);
             ASSERT_NE(at, std::string::npos);
             bytes[(root - 1) * page_size + at] = 'X';
             write_file(db, bytes);
         },
         R"(  integrity: \d+ problems?\n    .*sqlite_autoindex_users_1)"},
        {"an extension migration of no release this one knows",
         [](const fs::path& db) {
             // Numbered below every one this binary has (a newer release's
             // would be left alone): not of this line of releases.
             SqliteProbe(db).exec("INSERT INTO _tarnwick_extension_migrations VALUES "
                                  "(0, 'other', CURRENT_TIMESTAMP, 1, x'00', 5)");
         },
         R"(  integrity: ok\n  foreign keys: ok\n  migrations: 3 applied\n  extension migrations: the server refuses )"
         R"(to start on them\n    extension migration 0 was previously applied but is missing in the resolved )"
         R"(migrations\n)",
         "The server refuses to start on this database"},
    };
    for (const auto& c : cases) {
        TempDir work;
        fs::copy_file(sound / "tarnwick.db", work / "tarnwick.db");
        fs::create_directory(work / "uploads");
        c.damage(work / "tarnwick.db");
        auto done = run_tarnwick({"check"}, work, {"UPLOAD_DIR=./uploads"});
        EXPECT_EQ(done.status, 1) << c.what << "\n" << done.out << done.err;
        EXPECT_TRUE(std::regex_search(done.out, std::regex(c.finding))) << c.what << ":\n" << done.out;
        EXPECT_NE(done.out.find(c.verdict), std::string::npos) << c.what;
    }
}

TEST_F(Commands, HealthcheckAsksTheConfiguredAddress) {
    Listener silent;  // accepts connections at the kernel, never answers
    const unsigned short refused = free_port();
    struct Case {
        std::string bind_addr;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"", 0, "ready\n"},  // BIND_ADDR from .env
        {"0.0.0.0:" + std::to_string(port), 0, "ready\n"},
        {"127.0.0.1:" + std::to_string(refused), 1,
         "Error: no answer from http://127.0.0.1:" + std::to_string(refused) + "/health/ready: connection refused\n"},
        {"127.0.0.1:" + std::to_string(silent.port()), 1,
         "Error: no answer from http://127.0.0.1:" + std::to_string(silent.port()) + "/health/ready within 3 s\n"},
        {"no-port", 1, "Error: BIND_ADDR no-port has no port\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env;
        if (!c.bind_addr.empty()) env.push_back("BIND_ADDR=" + c.bind_addr);
        auto done = tarnwick({"healthcheck"}, "", env);
        EXPECT_EQ(done.status, c.status) << c.bind_addr << done.err;
        EXPECT_EQ(c.status == 0 ? done.out : done.err, c.says) << c.bind_addr;
    }
}

// The changelog and the binary agree on the version they are.
TEST(Version, TheNewestReleaseInTheChangelogIsTheBinarysVersion) {
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string changelog = read_file(fs::path(source) / "CHANGELOG.md");
    std::smatch newest;
    ASSERT_TRUE(std::regex_search(changelog, newest, std::regex(R"((?:^|\n)## \[(\d+\.\d+\.\d+)\] - \d{4}-\d\d-\d\d\n)")))
        << "a release heading such as \"## [1.4.0] - 2026-12-18\"";
    TempDir dir;
    auto done = run_tarnwick({"--version"}, dir, {});
    ASSERT_EQ(done.status, 0) << done.err;
    std::smatch reported;
    ASSERT_TRUE(std::regex_match(done.out, reported, std::regex(R"(tarnwick (\S+) \(revision \S+\)\n)"))) << done.out;
    EXPECT_EQ(reported[1].str(), newest[1].str());
    EXPECT_NE(reported[1].str(), "1.0.0") << "the first release is long past";
}
