// The handbook's systemd unit (docs/tarnwick.service) as systemd itself
// reads it, with the built executable in place of the installed one: valid,
// hardened, and loose enough for what the server really does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kToolEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "SYSTEMD_LOG_COLOR=0",
                                           "SYSTEMD_COLORS=0", "LC_ALL=C"};

std::string installed_unit() {
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    if (source == nullptr) return "";
    return read_file(fs::path(source) / "docs/tarnwick.service");
}

// The unit with the built executable where the handbook installs it.
std::string unit_for_this_build() {
    std::string unit = installed_unit();
    const std::string installed = "ExecStart=/usr/local/bin/tarnwick\n";
    const auto at = unit.find(installed);
    if (at == std::string::npos) return "";
    return unit.replace(at, installed.size(), "ExecStart=" + tarnwick_binary().string() + "\n");
}

// The values of every `key=` line of the unit, in order.
std::vector<std::string> settings(const std::string& unit, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(key + "=")) values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

// The system calls a filter entry stands for: a name, or a group (with the
// groups it holds) as systemd lists it.
void expand(const fs::path& analyze, const std::string& entry, std::set<std::string>& out) {
    if (!entry.starts_with("@")) {
        out.insert(entry);
        return;
    }
    TempDir dir;
    auto listed = run_program(analyze, {"syscall-filter", entry}, dir, kToolEnv);
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        const auto name = line.find_first_not_of(' ');
        if (name == std::string::npos || name == 0 || line[name] == '#') continue;
        expand(analyze, line.substr(name), out);
    }
}

// What the unit's SystemCallFilter= lines let through: the first line is an
// allow list, later ones add to it or (with "~") take from it.
std::set<std::string> allowed_calls(const fs::path& analyze, const std::string& unit) {
    std::set<std::string> allowed;
    for (const std::string& value : settings(unit, "SystemCallFilter")) {
        const bool deny = value.starts_with("~");
        std::istringstream entries(deny ? value.substr(1) : value);
        std::set<std::string> calls;
        for (std::string entry; entries >> entry;) expand(analyze, entry, calls);
        for (const auto& call : calls) {
            if (deny) {
                allowed.erase(call);
            } else {
                allowed.insert(call);
            }
        }
    }
    return allowed;
}

}  // namespace

TEST(ServiceUnit, SystemdAcceptsItWithoutAWord) {
    auto analyze = find_tool("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd is not installed here";
    const std::string unit = unit_for_this_build();
    ASSERT_NE(unit, "") << "the unit starts the binary where the handbook installs it";
    TempDir dir;
    write_file(dir / "tarnwick.service", unit);
    auto verified = run_program(*analyze, {"verify", (dir / "tarnwick.service").string()}, dir, kToolEnv);
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.out + verified.err, "") << "systemd warns of nothing";
}

TEST(ServiceUnit, SystemdRatesItsExposureLow) {
    auto analyze = find_tool("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd is not installed here";
    const std::string unit = unit_for_this_build();
    ASSERT_NE(unit, "");
    TempDir dir;
    write_file(dir / "tarnwick.service", unit);
    auto rated = run_program(*analyze, {"security", "--offline=yes", "--no-pager", (dir / "tarnwick.service").string()},
                             dir, kToolEnv);
    std::smatch level;
    ASSERT_TRUE(std::regex_search(rated.out, level, std::regex(R"(Overall exposure level for tarnwick\.service: (\d+\.\d+))")))
        << rated.out << rated.err;
    EXPECT_LE(std::stod(level[1].str()), 2.0) << rated.out;
    for (const char* required : {"UMask", "StateDirectory", "CapabilityBoundingSet", "PrivateDevices", "ProtectSystem",
                                 "ProtectHome", "ProtectKernelTunables", "ProtectKernelModules", "ProtectControlGroups",
                                 "RestrictAddressFamilies", "RestrictNamespaces", "RestrictSUIDSGID", "LockPersonality",
                                 "MemoryDenyWriteExecute", "SystemCallFilter"}) {
        EXPECT_FALSE(settings(unit, required).empty()) << required;
    }
}

// The server run as the unit would confine it cannot be tried without a
// running systemd; what it does can be. Every system call a whole working
// session makes (start-up, sign-in with its hashing threads lowering their
// priority, an upload with its flushes, a download, the readiness check, a
// clean stop) must pass the unit's filter, every socket must be of a family
// it allows, and no memory may be writable and executable at once.
TEST(ServiceUnit, TheServerStaysWithinWhatTheUnitAllows) {
    auto analyze = find_tool("systemd-analyze");
    auto strace = find_tool("strace");
    if (!analyze || !strace) GTEST_SKIP() << "needs systemd-analyze and strace (scripts/install-deps.sh --test)";
    const std::string unit = installed_unit();
    const std::set<std::string> allowed = allowed_calls(*analyze, unit);
    ASSERT_NE(unit, "");
    ASSERT_TRUE(allowed.contains("setpriority")) << "the hashing threads lower their priority with it";
    std::set<std::string> families;
    for (const auto& value : settings(unit, "RestrictAddressFamilies")) {
        std::istringstream words(value);
        for (std::string family; words >> family;) families.insert(family);
    }

    TempDir dir;
    const unsigned short port = free_port();
    const fs::path trace = dir / "trace.txt";
    {
        // The leak checker cannot work under a tracer (and says so with exit
        // status 1); the first ASAN_OPTIONS in the environment counts.
        Process server(dir,
                       {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", "ADMIN_EMAIL=" + std::string(kAdminEmail),
                        "ADMIN_PASSWORD=" + std::string(kAdminPassword), "BIND_ADDR=127.0.0.1:" + std::to_string(port),
                        "NO_COLOR=1"},
                       Launch{{strace->string(), "-f", "-qq", "-o", trace.string()}});
        ASSERT_TRUE(server.wait_for_log("Listening on", 120s)) << server.stderr_text();
        HttpClient c(port);
        ASSERT_EQ(c.post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}})).status, 303);
        auto created = c.post_form("/orders", form({{"customer_name", "C"}, {"job_description", "J"}}));
        ASSERT_EQ(created.status, 303);
        const std::string order = created.header("Location");
        ASSERT_EQ(c.post_multipart(order + "/attachments", {{"file", "a.txt", "attached"}}).status, 303);
        auto page = c.get(order);
        std::smatch link;
        ASSERT_TRUE(std::regex_search(page.body, link, std::regex(R"re(href="(/uploads/[^"]+)")re")));
        EXPECT_EQ(c.get(link[1].str()).body, "attached");
        EXPECT_EQ(c.get("/health/ready").body, "ready");
        // The server is strace's child: the stop goes to it.
        const std::string children =
            read_file("/proc/" + std::to_string(server.pid()) + "/task/" + std::to_string(server.pid()) + "/children");
        ASSERT_FALSE(children.empty());
        ::kill(static_cast<pid_t>(std::stol(children)), SIGTERM);
        EXPECT_EQ(server.wait_exit(60s), 0) << server.stdout_text() << server.stderr_text();
    }

    // SQLite hands a journal it creates to the database file's owner when it
    // runs as root, as this test may; the unit runs as its own user.
    std::set<std::string> allowed_here = allowed;
    if (::geteuid() == 0) allowed_here.insert("fchown");
    std::set<std::string> refused;
    bool lowered_priority = false;
    std::istringstream lines(read_file(trace));
    static const std::regex call(R"(^\d+ +(?:<\.\.\. )?([a-z0-9_]+)[( ](.*))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, call)) continue;  // signals, exits
        const std::string name = m[1].str(), args = m[2].str();
        if (!allowed_here.contains(name)) refused.insert(name);
        if (name == "setpriority") lowered_priority = true;
        if (name == "socket") {
            const std::string family = args.substr(0, args.find(','));
            EXPECT_TRUE(families.contains(family)) << "socket family " << family << " is not in RestrictAddressFamilies";
        }
        if ((name == "mmap" || name == "mprotect" || name == "pkey_mprotect") &&
            args.find("PROT_WRITE|PROT_EXEC") != std::string::npos) {
            ADD_FAILURE() << "MemoryDenyWriteExecute would refuse: " << line;
        }
    }
    EXPECT_TRUE(lowered_priority) << "the session hashed a password on a hashing thread";
    EXPECT_TRUE(refused.empty()) << "outside SystemCallFilter: " << ::testing::PrintToString(refused);
}
