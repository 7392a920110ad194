// One server for a whole test suite: started before its first test and
// stopped after its last, so that the suite's tests share the data they make.
//
//   class Orders : public SignedInSuite<Orders> { ... };
//
// A suite that needs other server settings declares a public
// `static http::ServerOptions server_options()`; one that needs more set up
// declares its own SetUpTestSuite and calls the base's first. One that needs
// other settings declares `static void adjust_config(app::Config&)`.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/test_server.hpp"

namespace tarnwick::testing {

template <class Suite>
class ServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<TestServer>(Suite::server_options(), &Suite::adjust_config);
    }
    static void TearDownTestSuite() { server.reset(); }
    static http::ServerOptions server_options() { return {}; }
    static void adjust_config(app::Config&) {}

    // One per suite (the template gives every suite its own).
    static inline std::unique_ptr<TestServer> server;
};

// The same, with a client signed in as the seeded administrator.
template <class Suite>
class SignedInSuite : public ServerSuite<Suite> {
protected:
    static void SetUpTestSuite() {
        ServerSuite<Suite>::SetUpTestSuite();
        const TestServer& s = *ServerSuite<Suite>::server;
        admin = std::make_unique<HttpClient>(s.signed_in());
        admin_id = std::stoll(s.query(std::string("SELECT id FROM users WHERE email = '") + kAdminEmail + "'"));
    }
    static void TearDownTestSuite() {
        admin.reset();
        ServerSuite<Suite>::TearDownTestSuite();
    }

    static inline std::unique_ptr<HttpClient> admin;
    static inline std::int64_t admin_id = 0;
};

}  // namespace tarnwick::testing
