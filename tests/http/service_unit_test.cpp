// The handbook's systemd unit (docs/tarnwick.service) as systemd itself
// reads it, with the built executable in place of the installed one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

TEST(ServiceUnit, SystemdAcceptsItWithoutAWord) {
    auto analyze = find_tool("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd is not installed here";
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string unit = read_file(fs::path(source) / "docs/tarnwick.service");
    const std::string installed = "ExecStart=/usr/local/bin/tarnwick\n";
    const auto at = unit.find(installed);
    ASSERT_NE(at, std::string::npos) << "the unit starts the binary where the handbook installs it";
    unit.replace(at, installed.size(), "ExecStart=" + tarnwick_binary().string() + "\n");
    TempDir dir;
    write_file(dir / "tarnwick.service", unit);
    auto verified = run_program(*analyze, {"verify", (dir / "tarnwick.service").string()}, dir,
                                {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "SYSTEMD_LOG_COLOR=0"});
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.out + verified.err, "") << "systemd warns of nothing";
}
