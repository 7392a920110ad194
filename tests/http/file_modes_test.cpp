// What the server and its commands create is for the service's user alone,
// even under the usual umask 022; what an older release left behind keeps
// its mode, and `check` says so.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// The program run by a shell that first sets the umask most systems have.
const std::vector<std::string> kUsualUmask = {"/bin/sh", "-c", "umask 022 && exec \"$0\" \"$@\""};

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

Finished command(const fs::path& cwd, std::vector<std::string> args) {
    std::vector<std::string> sh(kUsualUmask.begin() + 1, kUsualUmask.end());
    sh.push_back(tarnwick_binary().string());
    sh.insert(sh.end(), args.begin(), args.end());
    return run_program(kUsualUmask.front(), sh, cwd, {"NO_COLOR=1"});
}

class FileModes : public ::testing::Test {
protected:
    std::unique_ptr<Process> start() {
        port_ = free_port();
        auto p = std::make_unique<Process>(
            dir_, std::vector<std::string>{"ADMIN_PASSWORD=pw", "BIND_ADDR=127.0.0.1:" + std::to_string(port_),
                                           "NO_COLOR=1"},
            Launch{.wrapper = kUsualUmask});
        EXPECT_TRUE(p->wait_for_log("Listening on")) << p->stdout_text() << p->stderr_text();
        return p;
    }
    fs::path db() const { return dir_ / "tarnwick.db"; }
    fs::path uploads() const { return dir_ / "uploads"; }

    TempDir dir_;
    unsigned short port_ = 0;
};

}  // namespace

TEST_F(FileModes, EverythingCreatedUnderUmask022IsPrivate) {
    auto server = start();
    HttpClient c(port_);
    ASSERT_EQ(c.post_form("/login", form({{"email", "admin@tarnwick.local"}, {"password", "pw"}})).status, 303);
    auto created = c.post_form("/orders", form({{"customer_name", "C"}, {"job_description", "J"}}));
    ASSERT_EQ(created.status, 303);
    ASSERT_EQ(c.post_multipart(created.header("Location") + "/attachments", {{"file", "scan.pdf", "%PDF-1.4"}}).status,
              303);
    std::vector<fs::path> stored;
    for (const auto& entry : fs::directory_iterator(uploads())) stored.push_back(entry.path());
    ASSERT_EQ(stored.size(), 1u);

    auto backup = command(dir_, {"backup", "backups"});
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    const fs::path copy = fs::directory_iterator(dir_ / "backups")->path();
    std::vector<fs::path> copied;
    for (const auto& entry : fs::directory_iterator(copy / "uploads")) copied.push_back(entry.path());
    ASSERT_EQ(copied.size(), 1u);

    struct Case {
        fs::path path;
        unsigned mode;
    };
    const Case cases[] = {
        {db(), 0600},
        {uploads(), 0700},
        {stored.front(), 0600},
        {dir_ / "backups", 0700},
        {copy, 0700},
        {copy / "tarnwick.db", 0600},
        {copy / "uploads", 0700},
        {copied.front(), 0600},
    };
    for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.mode) << std::oct << mode_of(c.path) << " " << c.path;

    auto check = command(dir_, {"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("warning"), std::string::npos) << check.out;
}

TEST_F(FileModes, OlderFilesKeepTheirModeAndCheckWarnsOfThem) {
    // As an older release left them under umask 022.
    start().reset();
    fs::permissions(db(), fs::perms(0644));
    fs::permissions(uploads(), fs::perms(0755));
    auto server = start();
    EXPECT_EQ(mode_of(db()), 0644u) << "the server changes no mode";
    EXPECT_EQ(mode_of(uploads()), 0755u);

    auto check = command(dir_, {"check"});
    EXPECT_EQ(check.status, 0) << "a warning, not a fault of the database\n" << check.out << check.err;
    const std::string file = fs::canonical(db()).string();  // as SQLite names it
    const std::string lines[] = {
        "Database " + file +
            "\n  warning: other users of this machine can open it (mode 0644); it holds password hashes and the "
            "session ids of signed-in users: chmod 600 " + file + "\n",
        // The folder as the settings name it (the default, ./uploads).
        "\n  warning: other users of this machine can open it (mode 0755); it holds the customers' files: "
        "chmod 700 ./uploads\n",
        "No fault in the database.\n",
    };
    for (const auto& line : lines) EXPECT_NE(check.out.find(line), std::string::npos) << line << "in:\n" << check.out;
    EXPECT_EQ(mode_of(db()), 0644u) << "check only reports";

    // Group access alone is the operator's choice (a shared group folder).
    fs::permissions(db(), fs::perms(0640));
    fs::permissions(uploads(), fs::perms(0750));
    check = command(dir_, {"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("warning"), std::string::npos) << check.out;
}
