// Listening addresses: "host:port" as BIND_ADDR holds it.
#include <gtest/gtest.h>

#include "http/server.hpp"

namespace tarnwick::http {
namespace {

TEST(HostPort, SplitsAtTheLastColonAndUnbracketsIpv6) {
    struct Case {
        std::string_view address;
        bool splits;
        std::string host, port;
    };
    const Case cases[] = {
        {"0.0.0.0:3000", true, "0.0.0.0", "3000"},
        {"localhost:8080", true, "localhost", "8080"},
        {"[::1]:3000", true, "::1", "3000"},
        {"[::]:80", true, "::", "80"},
        {"::1:3000", true, "::1", "3000"},  // unbracketed: the last colon still ends the host
        {":3000", true, "", "3000"},
        {"host:", true, "host", ""},
        {"[]:1", true, "", "1"},
        {"[::1]", true, "[:", "1]"},  // no port: the caller refuses what it gets
        {"localhost", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        auto got = split_host_port(c.address);
        ASSERT_EQ(got.has_value(), c.splits) << c.address;
        if (!got) continue;
        EXPECT_EQ(got->host, c.host) << c.address;
        EXPECT_EQ(got->port, c.port) << c.address;
    }
}

}  // namespace
}  // namespace tarnwick::http
