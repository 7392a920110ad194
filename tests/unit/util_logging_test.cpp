#include "util/logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

// Counts how often it is formatted.
struct Probe {};
inline int probe_formats = 0;

template <>
struct fmt::formatter<Probe> : fmt::formatter<std::string_view> {
    auto format(Probe, fmt::format_context& ctx) const {
        ++probe_formats;
        return fmt::formatter<std::string_view>::format("probe", ctx);
    }
};

namespace tarnwick::util {
namespace {

using namespace std::chrono;

LogFilter parsed(std::string_view text) {
    LogFilter f;
    EXPECT_TRUE(parse_log_filter(text, f)) << text;
    return f;
}

// Which of the five levels `filter` lets through for `target`, as a string
// such as "--iwe" (trace, debug, info, warn, error).
std::string levels(const LogFilter& filter, std::string_view target) {
    std::string out;
    const char* marks = "tdiwe";
    for (int i = 0; i < 5; ++i) out += filter.enabled(static_cast<Level>(i), target) ? marks[i] : '-';
    return out;
}

TEST(LogFilter, Matching) {
    struct Case {
        std::string_view filter;
        std::string_view target;
        std::string_view expected;
    };
    const Case cases[] = {
        {"tarnwick=debug", "tarnwick", "-diwe"},
        {"tarnwick=debug", "tarnwick::handlers::orders", "-diwe"},
        {"tarnwick=debug", "tarnwick_x", "-----"},
        {"tarnwick=debug", "tarn", "-----"},
        {"tarnwick=debug", "http_server", "-----"},
        {"tarnwick=debug", "session_layer", "-----"},
        {"tarnwick", "tarnwick::db", "tdiwe"},
        {"warn", "anything", "---we"},
        {"WARN,tarnwick=Info", "tarnwick::db", "--iwe"},
        {"warn,tarnwick=info", "http_server", "---we"},
        {"tarnwick=trace,tarnwick::db=error", "tarnwick::db::pool", "----e"},
        {"tarnwick::db=error,tarnwick=trace", "tarnwick::db::pool", "----e"},  // longest wins, not last
        {"tarnwick::db=error,tarnwick=trace", "tarnwick::dbx", "tdiwe"},
        {"tarnwick=off", "tarnwick", "-----"},
        {"info,tarnwick=off", "tarnwick::x", "-----"},
        {"off", "tarnwick", "-----"},
        {"tarnwick=info,tarnwick=error", "tarnwick", "----e"},  // same target: later wins
        {" tarnwick = warn , ", "tarnwick", "---we"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(levels(parsed(c.filter), c.target), c.expected) << c.filter << " / " << c.target;
    }
}

TEST(LogFilter, DefaultShowsOnlyOwnTargetsFromDebug) {
    const LogFilter f = default_log_filter();
    EXPECT_EQ(levels(f, "tarnwick::app"), "-diwe");
    EXPECT_EQ(levels(f, "http_server"), "-----");
    LogFilter from_text = parsed(default_log_filter_text);
    EXPECT_EQ(levels(from_text, "tarnwick::app"), "-diwe");
}

TEST(LogFilter, RejectsMalformedWithoutTouchingOutput) {
    for (std::string_view bad : {"", " , ", "tarnwick=verbose", "=debug", "tarnwick=", "tar nwick=info",
                                 "tarnwick=debug,bad target", "a=b=c", "info,tarnwick=debug,é"}) {
        LogFilter f = default_log_filter();
        EXPECT_FALSE(parse_log_filter(bad, f)) << bad;
        EXPECT_EQ(levels(f, "tarnwick"), "-diwe") << bad;
    }
}

TEST(LogFormat, Line) {
    const auto when = sys_days{2026y / 12 / 15} + 4h + 44min + 20s + 123456us + 789ns;
    EXPECT_EQ(format_log_timestamp(when), "2026-12-15T04:44:20.123456Z");
    EXPECT_EQ(format_log_timestamp(sys_days{1999y / 1 / 2}), "1999-01-02T00:00:00.000000Z");

    EXPECT_EQ(format_log_line(when, Level::info, "tarnwick", "Listening on http://0.0.0.0:3000", false),
              "2026-12-15T04:44:20.123456Z  INFO tarnwick: Listening on http://0.0.0.0:3000\n");
    const std::pair<Level, std::string_view> labels[] = {
        {Level::trace, "TRACE"}, {Level::debug, "DEBUG"}, {Level::info, " INFO"},
        {Level::warn, " WARN"},  {Level::error, "ERROR"}};
    for (const auto& [level, label] : labels) {
        EXPECT_EQ(format_log_line(when, level, "t", "m", false),
                  fmt::format("2026-12-15T04:44:20.123456Z {} t: m\n", label));
    }
    EXPECT_EQ(format_log_line(when, Level::error, "t", "a\nb\rc", false),
              "2026-12-15T04:44:20.123456Z ERROR t: a\\nb\\rc\n");
}

TEST(LogFormat, ColouredLineStripsToPlainLine) {
    const auto when = sys_days{2026y / 12 / 15};
    const std::string coloured = format_log_line(when, Level::warn, "tarnwick::x", "msg", true);
    EXPECT_NE(coloured.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""),
              format_log_line(when, Level::warn, "tarnwick::x", "msg", false));
}

class Logging : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv(log_filter_variable);
        ::unsetenv("NO_COLOR");
        init_logging(default_log_filter(), false);
    }
};

TEST_F(Logging, InitReadsEnvironment) {
    ::setenv(log_filter_variable, "http_server=info", 1);
    ::setenv("NO_COLOR", "1", 1);
    init_logging();
    EXPECT_TRUE(log_enabled(Level::info, "http_server"));
    EXPECT_FALSE(log_enabled(Level::error, "tarnwick"));

    // A filter that does not parse: the default filter, and one line that says so.
    ::setenv(log_filter_variable, "tarnwick=loud", 1);
    ::testing::internal::CaptureStdout();
    init_logging();
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log_enabled(Level::debug, "tarnwick::db"));
    EXPECT_FALSE(log_enabled(Level::trace, "tarnwick::db"));
    EXPECT_FALSE(log_enabled(Level::error, "http_server"));
    EXPECT_TRUE(std::regex_match(said, std::regex(R"(\S+  WARN tarnwick: TARNWICK_LOG "tarnwick=loud" is not a log )"
                                                  R"(filter \(e\.g\. tarnwick=info,http_server=error\); using )"
                                                  R"(tarnwick=debug\n)")))
        << said;
}

TEST_F(Logging, NoColourIntoAFileWhateverNoColorSays) {
    // A terminal gets colour (the start-up test runs the server on one).
    const auto output_of = [](const char* no_color) {
        if (no_color) ::setenv("NO_COLOR", no_color, 1);
        else ::unsetenv("NO_COLOR");
        ::testing::internal::CaptureStdout();  // standard output is a file from here on
        init_logging();
        log(Level::info, "tarnwick", "x");
        return ::testing::internal::GetCapturedStdout();
    };
    for (const char* no_color : {static_cast<const char*>(nullptr), "", "1"}) {
        const std::string out = output_of(no_color);
        EXPECT_TRUE(out.ends_with("  INFO tarnwick: x\n")) << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << (no_color ? no_color : "unset");
    }
}

TEST_F(Logging, WritesOnlyEnabledEventsAndFormatsLazily) {
    init_logging(parsed("tarnwick=info"), false);
    probe_formats = 0;
    ::testing::internal::CaptureStdout();
    log_debug("tarnwick", "hidden {}", Probe{});
    log_info("tarnwick::db", "shown {} {}", 42, "x");
    log(Level::warn, "http_server", "hidden");
    log_error("tarnwick", "also {}", "shown");
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ( INFO|ERROR) tarnwick(::db)?: (shown 42 x|also shown)\n)");
    std::istringstream in(out);
    std::string l;
    int lines = 0;
    while (std::getline(in, l)) {
        EXPECT_TRUE(std::regex_match(l + "\n", line)) << l;
        ++lines;
    }
    EXPECT_EQ(lines, 2) << out;
    EXPECT_EQ(probe_formats, 0);  // a filtered-out event is never formatted
}

TEST_F(Logging, ConcurrentLinesStayWhole) {
    init_logging(parsed("tarnwick=trace"), false);
    constexpr int threads = 8, per_thread = 200;
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                log_info("tarnwick::t", "thread {} event {} {}", t, i, std::string(100, 'x'));
                // Reinstalling while others log must be safe too.
                if (t == 0 && i % 50 == 0) init_logging(default_log_filter(), false);
            }
        });
    }
    for (auto& th : pool) th.join();
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::regex line(R"(\S+  INFO tarnwick::t: thread (\d) event (\d+) x{100})");
    std::set<std::string> seen;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        EXPECT_TRUE(seen.insert(m[1].str() + "/" + m[2].str()).second) << l;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
}

}  // namespace
}  // namespace tarnwick::util
