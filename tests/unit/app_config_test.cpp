#include "app/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::app {
namespace {

constexpr const char* kVars[] = {"DATABASE_URL", "UPLOAD_DIR", "BIND_ADDR", "ADMIN_EMAIL", "ADMIN_PASSWORD", "SHOP_NAME"};

class ReadConfig : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kVars) ::unsetenv(v);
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
