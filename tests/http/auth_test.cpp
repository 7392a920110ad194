// Signing in and out, and the guards in front of the order and
// administration routes, over HTTP against the real server.
#include <gtest/gtest.h>

#include "session/id.hpp"
#include "session/record.hpp"
#include "support/server_suite.hpp"

using namespace tarnwick;
using namespace tarnwick::testing;

class Auth : public ServerSuite<Auth> {
protected:
    static std::string count(const std::string& table) { return server->query("SELECT count(*) FROM " + table); }
};

TEST_F(Auth, SignInPageAndFailedAttempts) {
    auto c = server->client();
    auto page = c.get("/login");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    const std::string gap = "<h2>Tarnwick</h2>\n    \n    <form";
    ASSERT_NE(page.body.find(gap), std::string::npos) << "no message line without an attempt";

    std::string expected = page.body;
    expected.replace(expected.find(gap), gap.size(),
                     "<h2>Tarnwick</h2>\n    \n      <p style=\"color: var(--pico-del-color)\">Invalid email or "
                     "password.</p>\n    \n    <form");

    server->create_user("case@example.com", "Case", "Secret-1");
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"wrong password", form({{"email", "case@example.com"}, {"password", "secret-1"}})},
        {"trailing space", form({{"email", "case@example.com"}, {"password", "Secret-1 "}})},
        {"empty password", form({{"email", "case@example.com"}, {"password", ""}})},
        {"unknown e-mail", form({{"email", "nobody@example.com"}, {"password", "Secret-1"}})},
        {"e-mail in upper case", form({{"email", "CASE@EXAMPLE.COM"}, {"password", "Secret-1"}})},
        {"e-mail with a space", form({{"email", " case@example.com"}, {"password", "Secret-1"}})},
        {"empty e-mail", form({{"email", ""}, {"password", ""}})},
        {"extra fields", "email=x&password=y&remember=1"},
    };
    const auto sessions = count("sessions");
    for (const auto& cs : cases) {
        auto res = c.post_form("/login", cs.body);
        EXPECT_EQ(res.status, 200) << cs.what;
        EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8") << cs.what;
        EXPECT_EQ(res.body, expected) << cs.what;  // same page, same message, both inputs empty
        EXPECT_FALSE(res.has_header("Set-Cookie")) << cs.what;
    }
    EXPECT_EQ(count("sessions"), sessions);

    auto res = c.post_form("/login", form({{"email", "case@example.com"}, {"password", "Secret-1"}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/?status=open");
    EXPECT_EQ(c.get("/").status, 200);
}

TEST_F(Auth, SignInPageRedirectsOnlyAnExistingUser) {
    const auto id = server->create_user("gone@example.com", "Gone", "gone-pass");
    auto c = server->signed_in("gone@example.com", "gone-pass");
    auto res = c.get("/login");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/?status=open");

    server->exec("DELETE FROM users WHERE id = " + std::to_string(id));
    res = c.get("/login");
    EXPECT_EQ(res.status, 200) << "no back and forth between / and /login";
    EXPECT_FALSE(res.has_header("Set-Cookie"));
    res = c.get("/");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
    EXPECT_FALSE(res.has_header("Set-Cookie")) << "the guard leaves the session as it is";

    // Signing in as someone else from there works as usual.
    EXPECT_EQ(c.post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}})).status, 303);
    EXPECT_EQ(c.get("/").status, 200);
}

TEST_F(Auth, UserRoleIsRefusedOnEveryAdministrationRoute) {
    const auto id = server->create_user("staff@example.com", "Staff", "staff-pass");
    const auto target = server->create_user("target@example.com", "Target", "target-pass");
    const std::string t = std::to_string(target);
    auto c = server->signed_in("staff@example.com", "staff-pass");
    EXPECT_EQ(c.get("/").status, 200);
    EXPECT_EQ(c.get("/orders/new").status, 200);

    struct Case {
        bhttp::verb method;
        std::string path, body;
    };
    const Case admin_routes[] = {
        {bhttp::verb::get, "/admin/users", ""},
        {bhttp::verb::get, "/admin/users/new", ""},
        {bhttp::verb::post, "/admin/users", form({{"email", "new@x"}, {"name", "N"}, {"role", "admin"}, {"password", "p"}})},
        {bhttp::verb::get, "/admin/users/" + t + "/edit", ""},
        {bhttp::verb::post, "/admin/users/" + t + "/update",
         form({{"email", "changed@x"}, {"name", "C"}, {"role", "admin"}, {"password", "p"}})},
        {bhttp::verb::post, "/admin/users/" + t + "/delete", ""},
        {bhttp::verb::head, "/admin/users", ""},
    };
    auto send = [&](const Case& r) {
        std::map<std::string, std::string> headers;
        if (r.method == bhttp::verb::post) headers["Content-Type"] = "application/x-www-form-urlencoded";
        return c.request(r.method, r.path, r.body, headers);
    };
    const std::string users = server->query("SELECT group_concat(email || role || password_hash) FROM users");
    for (const auto& r : admin_routes) {
        auto res = send(r);
        EXPECT_EQ(res.status, 403) << r.path;
        EXPECT_EQ(res.body, "") << r.path;
        EXPECT_FALSE(res.has_header("Set-Cookie")) << r.path;
    }
    EXPECT_EQ(server->query("SELECT group_concat(email || role || password_hash) FROM users"), users);

    // The role is read afresh on every request, both ways.
    server->exec("UPDATE users SET role = 'admin' WHERE id = " + std::to_string(id));
    EXPECT_EQ(c.get("/admin/users").status, 200);
    EXPECT_EQ(c.get("/admin/users/" + t + "/edit").status, 200);
    server->exec("UPDATE users SET role = 'user' WHERE id = " + std::to_string(id));
    EXPECT_EQ(c.get("/admin/users").status, 403);

    // A deleted user is sent to sign in, on order and administration routes alike.
    server->exec("DELETE FROM users WHERE id = " + std::to_string(id));
    for (const auto& r : {admin_routes[0], admin_routes[5], Case{bhttp::verb::get, "/", ""}}) {
        auto res = send(r);
        EXPECT_EQ(res.status, 303) << r.path;
        EXPECT_EQ(res.header("Location"), "/login") << r.path;
        EXPECT_EQ(res.body, "") << r.path;
    }
    EXPECT_EQ(server->query("SELECT count(*) FROM users WHERE id = " + t), "1");
}

TEST_F(Auth, GuardTurnsAwayEverySessionThatDoesNotNameAUser) {
    // Rows planted straight into the table: the guard must read them as
    // signed out, never fail the request or let it through.
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto plant = [&](const std::optional<nlohmann::json>& data, const std::string& raw_hex = "") {
        session::Record r;
        r.id = session::generate_id();
        r.expiry = now + std::chrono::hours(1);
        std::string blob = raw_hex;
        if (data) {
            r.data = *data;
            blob.clear();
            for (auto b : session::encode_record(r)) {
                static const char digits[] = "0123456789abcdef";
                blob += digits[b >> 4];
                blob += digits[b & 15];
            }
        }
        const std::string id = session::encode_cookie(r.id);
        server->exec("INSERT INTO sessions VALUES ('" + id + "', x'" + blob + "', " +
                     std::to_string(session::unix_seconds(r.expiry)) + ")");
        return id;
    };
    struct Case {
        const char* what;
        std::string id;
    };
    const Case cases[] = {
        {"no user_id", plant(nlohmann::json::object())},
        {"user_id as text", plant(nlohmann::json{{"user_id", "1"}})},
        {"user_id fractional", plant(nlohmann::json{{"user_id", 1.0}})},
        {"user_id above i64", plant(nlohmann::json{{"user_id", 18446744073709551615ull}})},
        {"user_id of nobody", plant(nlohmann::json{{"user_id", 987654}})},
        {"user_id negative", plant(nlohmann::json{{"user_id", -1}})},
        {"undecodable record", plant(std::nullopt, "c0ffee")},
    };
    for (const auto& cs : cases) {
        auto c = server->client();
        c.cookie = cs.id;
        auto res = c.get("/");
        EXPECT_EQ(res.status, 303) << cs.what;
        EXPECT_EQ(res.header("Location"), "/login") << cs.what;
        c.cookie = cs.id;
        EXPECT_EQ(c.get("/admin/users").status, 303) << cs.what;
        c.cookie = cs.id;
        EXPECT_EQ(c.get("/login").status, 200) << cs.what;
    }
    // And a planted record that does name the administrator is honoured.
    auto c = server->client();
    c.cookie = plant(nlohmann::json{{"user_id", std::stoll(server->query(
                                                   std::string("SELECT id FROM users WHERE email = '") +
                                                   kAdminEmail + "'"))}});
    EXPECT_EQ(c.get("/admin/users").status, 200);
}
