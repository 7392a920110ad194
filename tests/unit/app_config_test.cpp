#include "app/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::app {
namespace {

constexpr const char* kVars[] = {"DATABASE_URL", "UPLOAD_DIR", "BIND_ADDR", "ADMIN_EMAIL", "ADMIN_PASSWORD", "SHOP_NAME"};
constexpr const char* kLimits[] = {"MAX_UPLOAD_BYTES", "MAX_UPLOAD_PARTS", "WORKER_THREADS", "TRUSTED_PROXIES"};

// The value a limit's variable sets (0 for an unset thread count and for what is not a number).
std::uint64_t limit(const Config& config, std::string_view variable) {
    if (variable == "MAX_UPLOAD_BYTES") return config.max_upload_bytes;
    if (variable == "MAX_UPLOAD_PARTS") return config.max_upload_parts;
    if (variable == "WORKER_THREADS") return config.worker_threads.value_or(0);
    return 0;  // not a number
}

class ReadConfig : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kVars) ::unsetenv(v);
        for (const char* v : kLimits) ::unsetenv(v);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(ReadConfig, DefaultsWhenUnset) {
    const Config c = read_config();
    EXPECT_EQ(c.database_url, "sqlite://tarnwick.db");
    EXPECT_EQ(c.upload_dir, "./uploads");
    EXPECT_EQ(c.bind_addr, "0.0.0.0:3000");
    EXPECT_EQ(c.admin_email, "admin@tarnwick.local");
    EXPECT_EQ(c.admin_password, std::nullopt);
    EXPECT_EQ(c.shop_name, "Tarnwick");
    EXPECT_EQ(c.max_upload_bytes, 2097152u);
    EXPECT_EQ(c.max_upload_parts, 50u);
    EXPECT_EQ(c.worker_threads, std::nullopt) << "one per usable CPU";
}

TEST_F(ReadConfig, LimitsAndCounts) {
    struct Case {
        const char* variable;
        const char* value;
        std::uint64_t expected;  // 0: start-up stops with an error naming the variable
    };
    const Case cases[] = {
        {"MAX_UPLOAD_BYTES", "1", 1},
        {"MAX_UPLOAD_BYTES", "3000000", 3000000},
        {"MAX_UPLOAD_BYTES", "512K", 512 * 1024},
        {"MAX_UPLOAD_BYTES", "25M", 25u << 20},
        {"MAX_UPLOAD_BYTES", "25m", 25u << 20},
        {"MAX_UPLOAD_BYTES", "1G", 1u << 30},
        {"MAX_UPLOAD_BYTES", "1073741824", 1u << 30},
        {"MAX_UPLOAD_BYTES", "1073741825", 0},
        {"MAX_UPLOAD_BYTES", "2G", 0},
        {"MAX_UPLOAD_BYTES", "0", 0},
        {"MAX_UPLOAD_BYTES", "", 0},
        {"MAX_UPLOAD_BYTES", "25 MB", 0},
        {"MAX_UPLOAD_BYTES", "lots", 0},
        {"MAX_UPLOAD_BYTES", "-1", 0},
        {"MAX_UPLOAD_BYTES", "99999999999999999999999", 0},
        {"MAX_UPLOAD_PARTS", "1", 1},
        {"MAX_UPLOAD_PARTS", "200", 200},
        {"MAX_UPLOAD_PARTS", "1000", 1000},
        {"MAX_UPLOAD_PARTS", "1001", 0},
        {"MAX_UPLOAD_PARTS", "0", 0},
        {"MAX_UPLOAD_PARTS", "", 0},
        {"MAX_UPLOAD_PARTS", "1K", 0},
        {"MAX_UPLOAD_PARTS", "ten", 0},
        {"WORKER_THREADS", "1", 1},
        {"WORKER_THREADS", "2", 2},
        {"WORKER_THREADS", "256", 256},
        {"WORKER_THREADS", "257", 0},
        {"WORKER_THREADS", "0", 0},
        {"WORKER_THREADS", "", 0},
        {"WORKER_THREADS", " 4", 0},
        {"WORKER_THREADS", "4K", 0},
        {"WORKER_THREADS", "-1", 0},
        {"WORKER_THREADS", "auto", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        SetUp();
        ::setenv(c.variable, c.value, 1);
        if (c.expected == 0) {
            try {
                read_config();
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.variable), std::string::npos) << e.what();
            }
            continue;
        }
        const Config config = read_config();
        const Config defaults;
        for (const char* v : kLimits) {
            EXPECT_EQ(limit(config, v), v == std::string_view(c.variable) ? c.expected : limit(defaults, v)) << v;
        }
    }
}

TEST_F(ReadConfig, TrustedProxies) {
    const auto loopback = boost::asio::ip::make_address("127.0.0.1");
    const auto bridge = boost::asio::ip::make_address("172.17.0.1");
    Config c = read_config();
    EXPECT_TRUE(c.trusted_proxies.trusts(loopback));
    EXPECT_TRUE(c.trusted_proxies.trusts(boost::asio::ip::make_address("::1")));
    EXPECT_FALSE(c.trusted_proxies.trusts(bridge));

    ::setenv("TRUSTED_PROXIES", "172.17.0.1", 1);
    c = read_config();
    EXPECT_TRUE(c.trusted_proxies.trusts(bridge));
    EXPECT_FALSE(c.trusted_proxies.trusts(loopback)) << "the setting replaces the default";

    ::setenv("TRUSTED_PROXIES", "", 1);
    EXPECT_TRUE(read_config().trusted_proxies.empty());

    ::setenv("TRUSTED_PROXIES", "127.0.0.1, proxy.example.com", 1);
    try {
        read_config();
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("TRUSTED_PROXIES: \"proxy.example.com\" is neither", 0), 0u)
            << e.what();
    }
}

TEST_F(ReadConfig, ValuesAreTakenAsTheyAre) {
    ::setenv("DATABASE_URL", "sqlite:/tmp/x.db", 1);
    ::setenv("UPLOAD_DIR", "  files/ ", 1);
    ::setenv("BIND_ADDR", "localhost:8080", 1);
    ::setenv("ADMIN_EMAIL", "Boss@Example.ORG", 1);
    ::setenv("ADMIN_PASSWORD", "pässwörd", 1);
    ::setenv("SHOP_NAME", "Müller & Söhne <Werkstatt>", 1);
    const Config c = read_config();
    EXPECT_EQ(c.database_url, "sqlite:/tmp/x.db");
    EXPECT_EQ(c.upload_dir, "  files/ ");
    EXPECT_EQ(c.bind_addr, "localhost:8080");
    EXPECT_EQ(c.admin_email, "Boss@Example.ORG");
    EXPECT_EQ(c.admin_password, "pässwörd");
    EXPECT_EQ(c.shop_name, "Müller & Söhne <Werkstatt>");
}

TEST_F(ReadConfig, EmptyIsKeptAndInvalidUtf8FallsBack) {
    for (const char* v : kVars) ::setenv(v, "", 1);
    Config c = read_config();
    EXPECT_EQ(c.database_url, "");
    EXPECT_EQ(c.upload_dir, "");
    EXPECT_EQ(c.bind_addr, "");
    EXPECT_EQ(c.admin_email, "");
    EXPECT_EQ(c.admin_password, "");
    EXPECT_EQ(c.shop_name, "");

    for (const char* v : kVars) ::setenv(v, "bad\xFF", 1);
    c = read_config();
    EXPECT_EQ(c.database_url, "sqlite://tarnwick.db");
    EXPECT_EQ(c.upload_dir, "./uploads");
    EXPECT_EQ(c.bind_addr, "0.0.0.0:3000");
    EXPECT_EQ(c.admin_email, "admin@tarnwick.local");
    EXPECT_EQ(c.admin_password, std::nullopt);
    EXPECT_EQ(c.shop_name, "Tarnwick");
}

}  // namespace
}  // namespace tarnwick::app
