#include "app/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::app {
namespace {

constexpr const char* kVars[] = {"DATABASE_URL", "UPLOAD_DIR", "BIND_ADDR", "ADMIN_EMAIL", "ADMIN_PASSWORD"};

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
}

TEST_F(ReadConfig, ValuesAreTakenAsTheyAre) {
    ::setenv("DATABASE_URL", "sqlite:/tmp/x.db", 1);
    ::setenv("UPLOAD_DIR", "  files/ ", 1);
    ::setenv("BIND_ADDR", "localhost:8080", 1);
    ::setenv("ADMIN_EMAIL", "Boss@Example.ORG", 1);
    ::setenv("ADMIN_PASSWORD", "pässwörd", 1);
    const Config c = read_config();
    EXPECT_EQ(c.database_url, "sqlite:/tmp/x.db");
    EXPECT_EQ(c.upload_dir, "  files/ ");
    EXPECT_EQ(c.bind_addr, "localhost:8080");
    EXPECT_EQ(c.admin_email, "Boss@Example.ORG");
    EXPECT_EQ(c.admin_password, "pässwörd");
}

TEST_F(ReadConfig, EmptyIsKeptAndInvalidUtf8FallsBack) {
    for (const char* v : kVars) ::setenv(v, "", 1);
    Config c = read_config();
    EXPECT_EQ(c.database_url, "");
    EXPECT_EQ(c.upload_dir, "");
    EXPECT_EQ(c.bind_addr, "");
    EXPECT_EQ(c.admin_email, "");
    EXPECT_EQ(c.admin_password, "");

    for (const char* v : kVars) ::setenv(v, "bad\xFF", 1);
    c = read_config();
    EXPECT_EQ(c.database_url, "sqlite://tarnwick.db");
    EXPECT_EQ(c.upload_dir, "./uploads");
    EXPECT_EQ(c.bind_addr, "0.0.0.0:3000");
    EXPECT_EQ(c.admin_email, "admin@tarnwick.local");
    EXPECT_EQ(c.admin_password, std::nullopt);
}

TEST(IsValidUtf8, Table) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {""sv, true},
        {"ascii \x7F"sv, true},
        {"nul \0 inside"sv, true},
        {"\xC2\x80"sv, true},                  // U+0080, smallest two-byte
        {"\xDF\xBF"sv, true},                  // U+07FF
        {"\xE0\xA0\x80"sv, true},              // U+0800
        {"\xED\x9F\xBF"sv, true},              // U+D7FF, just below the surrogates
        {"\xEE\x80\x80"sv, true},              // U+E000, just above
        {"\xEF\xBF\xBF"sv, true},              // U+FFFF
        {"\xF0\x90\x80\x80"sv, true},          // U+10000
        {"\xF4\x8F\xBF\xBF"sv, true},          // U+10FFFF
        {"\x80"sv, false},                     // lone continuation byte
        {"\xC0\x80"sv, false},                 // overlong NUL
        {"\xC1\xBF"sv, false},                 // overlong
        {"\xE0\x9F\xBF"sv, false},             // overlong three-byte
        {"\xF0\x8F\xBF\xBF"sv, false},         // overlong four-byte
        {"\xED\xA0\x80"sv, false},             // U+D800
        {"\xED\xBF\xBF"sv, false},             // U+DFFF
        {"\xF4\x90\x80\x80"sv, false},         // U+110000
        {"\xF5\x80\x80\x80"sv, false},
        {"\xFF"sv, false},
        {"\xC2"sv, false},                     // truncated
        {"\xE2\x82"sv, false},                 // truncated
        {"\xF0\x9F\x98"sv, false},             // truncated
        {"\xC2\x41"sv, false},                 // bad continuation
        {"\xE2\x28\xA1"sv, false},
        {"\xF0\x9F\x98\x28"sv, false},
        {"ok \xE2\x82\xAC then bad \xC3"sv, false},
    };
    for (const auto& c : cases) {
        std::string hex;
        for (unsigned char b : c.bytes) hex += std::to_string(b) + " ";
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << hex;
    }
}

}  // namespace
}  // namespace tarnwick::app
