// User administration over HTTP against the real server: the list, the form
// in both shapes, creating, updating and deleting accounts, the password
// rules, the administrator guard and the "Users" link.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/html_text.hpp"
#include "support/server_suite.hpp"

using namespace tarnwick::testing;

namespace {

// The table row (squashed) that holds the edit link of user `id`.
std::string row_of(const std::string& page, std::int64_t id) {
    const std::string link = "<a href=\"/admin/users/" + std::to_string(id) + "/edit\">";
    const auto at = page.find(link);
    if (at == std::string::npos) return "<no row>";
    const auto begin = page.rfind("<tr>", at);
    const auto end = page.find("</tr>", at);
    return page.substr(begin, end + 5 - begin);
}

// The first cells (names) of the list's rows, top to bottom.
std::vector<std::string> listed_names(const std::string& page) {
    static const std::regex row(R"(<tr><td>([^<]*)</td>)");
    std::vector<std::string> names;
    for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it) names.push_back((*it)[1]);
    return names;
}

const std::string kUsersLink = "<li><a href=\"/admin/users\">Users</a></li>";

}  // namespace

class AdminPages : public SignedInSuite<AdminPages> {
protected:
    static std::string users() { return server->query("SELECT count(*) FROM users"); }
    static std::string col(std::int64_t id, const std::string& column) {
        return server->query("SELECT " + column + " FROM users WHERE id = " + std::to_string(id));
    }
    static bool can_sign_in(const std::string& email, const std::string& password) {
        auto c = server->client();
        auto res = c.post_form("/login", form({{"email", email}, {"password", password}}));
        return res.status == 303 && res.header("Location") == "/?status=open";
    }
};

// ---------------------------------------------------------------------------
// List

TEST_F(AdminPages, ListIsSortedByteWiseAndEscapesNames) {
    const auto zoe = server->create_user("zoe@example.com", "Zoe", "pw-zoe");
    const auto adam = server->create_user("adam@example.com", "adam", "pw-adam", "admin");
    const auto obrien = server->create_user("ob@example.com", "O'Brien & <b>", "pw-ob");
    server->exec("UPDATE users SET created_at = '2024-03-05 14:07:09' WHERE id = " + std::to_string(zoe));

    auto res = admin->get("/admin/users");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
    const std::string page = squash(res.body);
    EXPECT_TRUE(contains(page, "<title>Users \xE2\x80\x94 Tarnwick</title>"));
    EXPECT_TRUE(contains(page, "<h2 style=\"margin:0\">Users</h2><a href=\"/admin/users/new\" role=\"button\">+ New "
                               "User</a>"));
    EXPECT_TRUE(contains(page, "<tr><th>Name</th><th>Email</th><th>Role</th><th>Created</th><th></th></tr>"));

    const std::vector<std::string> expected = {"Admin", "O&#x27;Brien &amp; &lt;b&gt;", "Zoe", "adam"};
    EXPECT_EQ(listed_names(page), expected);

    // One's own row: Edit, no Delete.
    EXPECT_EQ(row_of(page, admin_id),
              "<tr><td>Admin</td><td>admin@example.com</td><td>admin</td><td>" + col(admin_id, "created_at") +
                  "</td><td style=\"display:flex; gap:0.5rem\"><a href=\"/admin/users/" + std::to_string(admin_id) +
                  "/edit\">Edit</a></td></tr>");
    const std::string z = std::to_string(zoe);
    EXPECT_EQ(row_of(page, zoe),
              "<tr><td>Zoe</td><td>zoe@example.com</td><td>user</td><td>2024-03-05 14:07:09</td>"
              "<td style=\"display:flex; gap:0.5rem\"><a href=\"/admin/users/" + z + "/edit\">Edit</a>"
              "<form method=\"post\" action=\"/admin/users/" + z +
                  "/lock\" onsubmit=\"return confirm(&#x27;Lock out Zoe?&#x27;)\" style=\"margin:0\">"
                  "<button type=\"submit\" class=\"outline secondary\" style=\"padding:0.1rem 0.5rem; "
                  "font-size:0.8em\">Lock out</button></form>"
              "<form method=\"post\" action=\"/admin/users/" + z +
                  "/delete\" onsubmit=\"return confirm(&#x27;Delete user Zoe?&#x27;)\" style=\"margin:0\">"
                  "<button type=\"submit\" class=\"outline danger\" style=\"padding:0.1rem 0.5rem; font-size:0.8em\">"
                  "Delete</button></form></td></tr>");
    EXPECT_TRUE(contains(row_of(page, adam), "<td>admin</td>"));
    // The name inside the script string: script escapes first, then HTML.
    EXPECT_TRUE(contains(row_of(page, obrien),
                         "onsubmit=\"return confirm(&#x27;Delete user O\\&#x27;Brien \\x26 \\x3Cb\\x3E?&#x27;)\""))
        << row_of(page, obrien);
    EXPECT_EQ(count(page, "/delete\""), 3u);
    EXPECT_FALSE(contains(res.body, "<b>"));

    for (auto id : {zoe, adam, obrien}) server->exec("DELETE FROM users WHERE id = " + std::to_string(id));
    const std::string alone = squash(admin->get("/admin/users").body);
    EXPECT_EQ(listed_names(alone), std::vector<std::string>{"Admin"});
    EXPECT_FALSE(contains(alone, "/delete\""));
}

TEST_F(AdminPages, UnreadableUserRowsGiveAnEmptyTable) {
    const auto odd = server->create_user("odd@example.com", "Odd", "pw");
    server->exec("UPDATE users SET created_at = 'yesterday' WHERE id = " + std::to_string(odd));
    auto res = admin->get("/admin/users");
    server->exec("DELETE FROM users WHERE id = " + std::to_string(odd));
    ASSERT_EQ(res.status, 200);
    EXPECT_TRUE(contains(squash(res.body), "<tbody></tbody>"));
}

// ---------------------------------------------------------------------------
// Form pages

void expect_new_shape(const std::string& body, const std::string& context) {
    const std::string page = squash(body);
    for (const char* part : {
             "<title>New User \xE2\x80\x94 Tarnwick</title>",
             "<h2>New User</h2>",
             "<form method=\"post\" style=\"max-width: 480px\" action=\"/admin/users\">",
             "<input type=\"text\" name=\"name\" required value=\"\">",
             "<input type=\"email\" name=\"email\" required value=\"\">",
             "<option value=\"user\" selected>User</option><option value=\"admin\">Admin</option>",
             "Password *<input type=\"password\" name=\"password\" required autocomplete=\"new-password\">",
             "<button type=\"submit\">Create User</button>"
             "<a href=\"/admin/users\" role=\"button\" class=\"outline\">Cancel</a>",
         }) {
        EXPECT_TRUE(contains(page, part)) << context << ": " << part;
    }
    EXPECT_EQ(count(page, " selected"), 1u) << context;
}

TEST_F(AdminPages, NewFormIsEmpty) {
    auto res = admin->get("/admin/users/new");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
    expect_new_shape(res.body, "new form");
    EXPECT_FALSE(contains(res.body, "pico-del-color"));
}

TEST_F(AdminPages, EditFormShowsTheStoredUser) {
    const auto plain = server->create_user("ed@example.com", "Ed \"Quotes\" & Co", "pw-ed");
    const auto boss = server->create_user("boss@example.com", "Boss", "pw-boss", "admin");
    struct Case {
        std::int64_t id;
        std::string name, email, options;
    };
    const Case cases[] = {
        {plain, "Ed &quot;Quotes&quot; &amp; Co", "ed@example.com",
         "<option value=\"user\" selected>User</option><option value=\"admin\">Admin</option>"},
        {boss, "Boss", "boss@example.com",
         "<option value=\"user\">User</option><option value=\"admin\" selected>Admin</option>"},
    };
    for (const auto& c : cases) {
        const std::string sid = std::to_string(c.id);
        auto res = admin->get("/admin/users/" + sid + "/edit");
        ASSERT_EQ(res.status, 200);
        const std::string page = squash(res.body);
        for (const std::string& part : {
                 std::string("<title>Edit User \xE2\x80\x94 Tarnwick</title>"),
                 std::string("<h2>Edit User</h2>"),
                 "<form method=\"post\" style=\"max-width: 480px\" action=\"/admin/users/" + sid + "/update\">",
                 "<input type=\"text\" name=\"name\" required value=\"" + c.name + "\">",
                 "<input type=\"email\" name=\"email\" required value=\"" + c.email + "\">",
                 c.options,
                 std::string("Password (leave blank to keep current)<input type=\"password\" name=\"password\" "
                             "autocomplete=\"new-password\">"),
                 std::string("<button type=\"submit\">Save Changes</button>"
                             "<a href=\"/admin/users\" role=\"button\" class=\"outline\">Cancel</a>"),
             }) {
            EXPECT_TRUE(contains(page, part)) << sid << ": " << part;
        }
        EXPECT_EQ(count(page, " selected"), 1u);
        EXPECT_FALSE(contains(page, "pico-del-color"));
    }
    for (const char* path : {"/admin/users/999999/edit", "/admin/users/-5/edit"}) {
        auto res = admin->get(path);
        EXPECT_EQ(res.status, 404) << path;
        EXPECT_EQ(res.body, "") << path;
    }
    for (auto id : {plain, boss}) server->exec("DELETE FROM users WHERE id = " + std::to_string(id));
}

// ---------------------------------------------------------------------------
// Creating

TEST_F(AdminPages, CreateErrorsShowTheEmptyNewForm) {
    struct Case {
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {form({{"email", "fresh@example.com"}, {"name", "Posted Name"}, {"role", "admin"}, {"password", ""}}),
         "Password is required for new users."},
        {form({{"email", "fresh@example.com"}, {"name", "Posted Name"}, {"role", "admin"}}),
         "Password is required for new users."},
        {form({{"email", "admin@example.com"}, {"name", "Posted Name"}, {"role", "admin"}, {"password", "pw"}}),
         "Failed to create user. Email may already be in use."},
        {form({{"email", "fresh@example.com"}, {"name", "Posted Name"}, {"role", "superuser"}, {"password", "pw"}}),
         "Failed to create user. Email may already be in use."},
        {form({{"email", "fresh@example.com"}, {"name", "Posted Name"}, {"role", "Admin"}, {"password", "pw"}}),
         "Failed to create user. Email may already be in use."},
        {form({{"email", "fresh@example.com"}, {"name", "Posted Name"}, {"role", ""}, {"password", "pw"}}),
         "Failed to create user. Email may already be in use."},
    };
    const std::string before = users();
    for (const auto& c : cases) {
        auto res = admin->post_form("/admin/users", c.body);
        ASSERT_EQ(res.status, 200) << c.body;
        EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_TRUE(contains(squash(res.body), "<h2>New User</h2><p style=\"color:var(--pico-del-color)\">" +
                                                   c.message + "</p>"))
            << c.body;
        expect_new_shape(res.body, c.body);
        EXPECT_FALSE(contains(res.body, "Posted Name")) << c.body;
        EXPECT_FALSE(contains(res.body, "fresh@example.com")) << c.body;
        EXPECT_EQ(users(), before) << c.body;
    }
}

TEST_F(AdminPages, CreatedUserIsStoredAsPostedAndCanSignIn) {
    auto res = admin->post_form("/admin/users", form({{"email", "new.user@example.com"},
                                                      {"name", "  New & <User>  "},
                                                      {"role", "user"},
                                                      {"password", "s3cret pass"},
                                                      {"extra", "ignored"}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/admin/users");
    EXPECT_EQ(res.body, "");
    const std::int64_t id = std::stoll(server->query("SELECT id FROM users WHERE email = 'new.user@example.com'"));
    EXPECT_EQ(col(id, "name"), "  New & <User>  ");
    EXPECT_EQ(col(id, "role"), "user");
    EXPECT_TRUE(col(id, "password_hash").starts_with("$argon2id$"));
    EXPECT_TRUE(can_sign_in("new.user@example.com", "s3cret pass"));
    EXPECT_FALSE(can_sign_in("new.user@example.com", "s3cret"));

    res = admin->post_form("/admin/users", form({{"email", "second.admin@example.com"},
                                                 {"name", "Second"},
                                                 {"role", "admin"},
                                                 {"password", "pw2"}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(server->query("SELECT role FROM users WHERE email = 'second.admin@example.com'"), "admin");
    server->exec("DELETE FROM users WHERE email IN ('new.user@example.com', 'second.admin@example.com')");
}

// ---------------------------------------------------------------------------
// Updating

TEST_F(AdminPages, UpdateKeepsOrReplacesThePassword) {
    const auto id = server->create_user("up@example.com", "Up", "old-password");
    const std::string target = "/admin/users/" + std::to_string(id) + "/update";

    // Absent and empty password: the other fields change, the password stays.
    auto res = admin->post_form(target, form({{"email", "up2@example.com"}, {"name", "Up Two"}, {"role", "admin"}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/admin/users");
    res = admin->post_form(target,
                           form({{"email", "up3@example.com"}, {"name", "Up Three"}, {"role", "user"}, {"password", ""}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(col(id, "email"), "up3@example.com");
    EXPECT_EQ(col(id, "name"), "Up Three");
    EXPECT_EQ(col(id, "role"), "user");
    EXPECT_TRUE(can_sign_in("up3@example.com", "old-password"));

    res = admin->post_form(target, form({{"email", "up3@example.com"},
                                         {"name", "Up Three"},
                                         {"role", "user"},
                                         {"password", "new-password"}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/admin/users");
    EXPECT_TRUE(can_sign_in("up3@example.com", "new-password"));
    EXPECT_FALSE(can_sign_in("up3@example.com", "old-password"));
    server->exec("DELETE FROM users WHERE id = " + std::to_string(id));
}

TEST_F(AdminPages, RefusedUpdateShowsTheStoredUserAndChangesNothing) {
    const auto id = server->create_user("keep@example.com", "Keeper", "keep-pw", "admin");
    server->create_user("taken@example.com", "Taken", "pw");
    const std::string sid = std::to_string(id);
    const std::string hash = col(id, "password_hash");

    for (const std::string& body :
         {form({{"email", "taken@example.com"}, {"name", "Posted"}, {"role", "user"}, {"password", "changed"}}),
          form({{"email", "keep@example.com"}, {"name", "Posted"}, {"role", "root"}, {"password", "changed"}})}) {
        auto res = admin->post_form("/admin/users/" + sid + "/update", body);
        ASSERT_EQ(res.status, 200) << body;
        const std::string page = squash(res.body);
        EXPECT_TRUE(contains(page, "<h2>Edit User</h2><p style=\"color:var(--pico-del-color)\">Failed to update "
                                   "user.</p>"))
            << body;
        EXPECT_TRUE(contains(page, "action=\"/admin/users/" + sid + "/update\">"));
        EXPECT_TRUE(contains(page, "name=\"name\" required value=\"Keeper\""));
        EXPECT_TRUE(contains(page, "name=\"email\" required value=\"keep@example.com\""));
        EXPECT_TRUE(contains(page, "<option value=\"admin\" selected>Admin</option>"));
        EXPECT_FALSE(contains(page, "Posted"));
        EXPECT_EQ(col(id, "name"), "Keeper");
        EXPECT_EQ(col(id, "email"), "keep@example.com");
        EXPECT_EQ(col(id, "role"), "admin");
        EXPECT_EQ(col(id, "password_hash"), hash) << "a refused update leaves the password alone";
    }
    server->exec("DELETE FROM users WHERE email IN ('keep@example.com', 'taken@example.com')");
}

TEST_F(AdminPages, FailedPasswordWriteIsReportedWithTheStoredValues) {
    const auto id = server->create_user("pwfail@example.com", "Before", "old-pw");
    const std::string sid = std::to_string(id);
    server->exec("CREATE TRIGGER refuse_password BEFORE UPDATE OF password_hash ON users "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto res = admin->post_form("/admin/users/" + sid + "/update",
                                form({{"email", "pwfail@example.com"},
                                      {"name", "After"},
                                      {"role", "user"},
                                      {"password", "new-pw"}}));
    server->exec("DROP TRIGGER refuse_password");
    ASSERT_EQ(res.status, 200);
    const std::string page = squash(res.body);
    EXPECT_TRUE(contains(page, "<p style=\"color:var(--pico-del-color)\">Failed to update user.</p>"));
    EXPECT_TRUE(contains(page, "action=\"/admin/users/" + sid + "/update\">"));
    // The first statement went through: the form shows what is stored now.
    EXPECT_TRUE(contains(page, "name=\"name\" required value=\"After\""));
    EXPECT_TRUE(can_sign_in("pwfail@example.com", "old-pw"));
    EXPECT_FALSE(can_sign_in("pwfail@example.com", "new-pw"));
    server->exec("DELETE FROM users WHERE id = " + sid);
}

TEST_F(AdminPages, UpdateOfAMissingUserRedirectsAndChangesNothing) {
    const std::string before = users();
    const std::string emails = server->query("SELECT group_concat(email) FROM users");
    auto res = admin->post_form("/admin/users/999999/update",
                                form({{"email", "ghost@example.com"}, {"name", "G"}, {"role", "user"}, {"password", "x"}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/admin/users");
    EXPECT_EQ(users(), before);
    EXPECT_EQ(server->query("SELECT group_concat(email) FROM users"), emails);
}

TEST_F(AdminPages, MalformedUserPostsAreRefused) {
    const std::string target = "/admin/users/" + std::to_string(admin_id) + "/update";
    struct Case {
        std::string body, content_type;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"email=a&name=b&role=user", "text/plain", 415,
         "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
        {"password=x", "application/x-www-form-urlencoded", 422,
         "Failed to deserialize form body: missing field `email`"},
        {"email=a&password=x", "application/x-www-form-urlencoded", 422,
         "Failed to deserialize form body: missing field `name`"},
        {"email=a&name=b", "application/x-www-form-urlencoded", 422,
         "Failed to deserialize form body: missing field `role`"},
        {"email=a&name=b&role=user&password=&password=", "application/x-www-form-urlencoded", 422,
         "Failed to deserialize form body: duplicate field `password`"},
        {"email=" + std::string(2097153, 'a'), "application/x-www-form-urlencoded", 413,
         "Failed to buffer the request body: length limit exceeded"},
    };
    const std::string before = users();
    for (const auto& c : cases) {
        for (const std::string& path : {std::string("/admin/users"), target}) {
            auto res = admin->post_form(path, c.body, c.content_type);
            EXPECT_EQ(res.status, c.status) << path << " " << c.body.substr(0, 50);
            EXPECT_EQ(res.body, c.message) << path << " " << c.body.substr(0, 50);
        }
    }
    EXPECT_EQ(users(), before);
    EXPECT_EQ(col(admin_id, "email"), "admin@example.com");
}

// ---------------------------------------------------------------------------
// Deleting

TEST_F(AdminPages, DeleteRemovesOnlyAccountsNothingRefersTo) {
    // One's own account, while nothing else would keep it: refused silently.
    ASSERT_EQ(server->query("SELECT count(*) FROM orders WHERE created_by = " + std::to_string(admin_id)), "0");
    auto res = admin->post_form("/admin/users/" + std::to_string(admin_id) + "/delete", "");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/admin/users");
    EXPECT_EQ(col(admin_id, "email"), "admin@example.com");
    EXPECT_EQ(admin->get("/admin/users").status, 200);

    const auto creator = server->create_user("creator@example.com", "Creator", "pw");
    const auto uploader = server->create_user("uploader@example.com", "Uploader", "pw");
    const auto idle = server->create_user("idle@example.com", "Idle", "pw", "admin");
    server->exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('c', 'j', " +
                 std::to_string(creator) + ")");
    server->exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('c', 'j', " +
                 std::to_string(admin_id) + ")");
    server->exec("INSERT INTO attachments (order_id, filename, original_name, uploaded_by) VALUES (" +
                 server->query("SELECT max(id) FROM orders") + ", 'f', 'f', " + std::to_string(uploader) + ")");

    struct Case {
        std::int64_t id;
        bool stays;
    };
    for (const Case& c : {Case{creator, true}, Case{uploader, true}, Case{idle, false}, Case{999999, false}}) {
        res = admin->post_form("/admin/users/" + std::to_string(c.id) + "/delete", "");
        EXPECT_EQ(res.status, 303) << c.id;
        // A refusal names the account in the list's address, for the list to say so.
        EXPECT_EQ(res.header("Location"), c.stays ? "/admin/users?refused=" + std::to_string(c.id) : "/admin/users")
            << c.id;
        EXPECT_EQ(res.body, "") << c.id;
        EXPECT_EQ(server->query("SELECT count(*) FROM users WHERE id = " + std::to_string(c.id)), c.stays ? "1" : "0")
            << c.id;
    }
    const std::string page = admin->get("/admin/users").body;
    EXPECT_TRUE(contains(page, "creator@example.com"));
    EXPECT_FALSE(contains(page, "idle@example.com"));

    server->exec("DELETE FROM orders WHERE created_by IN (" + std::to_string(creator) + ", " +
                 std::to_string(admin_id) + ")");
    server->exec("DELETE FROM users WHERE id IN (" + std::to_string(creator) + ", " + std::to_string(uploader) + ")");
}

// ---------------------------------------------------------------------------
// Guard and navigation

TEST_F(AdminPages, NonAdministratorsGet403OnEveryAdminRoute) {
    const auto id = server->create_user("plain@example.com", "Plain", "plain-pw");
    const auto victim = server->create_user("victim@example.com", "Victim", "pw");
    auto plain = server->signed_in("plain@example.com", "plain-pw");
    auto anon = server->client();
    const std::string v = std::to_string(victim);
    const std::string valid = form({{"email", "x@example.com"}, {"name", "X"}, {"role", "admin"}, {"password", "p"}});
    struct Case {
        bhttp::verb method;
        std::string path;
    };
    const Case cases[] = {
        {bhttp::verb::get, "/admin/users"},
        {bhttp::verb::get, "/admin/users/new"},
        {bhttp::verb::post, "/admin/users"},
        {bhttp::verb::get, "/admin/users/" + v + "/edit"},
        {bhttp::verb::post, "/admin/users/" + std::to_string(id) + "/update"},
        {bhttp::verb::post, "/admin/users/" + v + "/delete"},
        {bhttp::verb::post, "/admin/users/" + v + "/lock"},
    };
    const std::map<std::string, std::string> form_type = {{"Content-Type", "application/x-www-form-urlencoded"}};
    for (const auto& c : cases) {
        const std::string body = c.method == bhttp::verb::post ? valid : "";
        auto res = plain.request(c.method, c.path, body, c.method == bhttp::verb::post ? form_type : decltype(form_type){});
        EXPECT_EQ(res.status, 403) << c.path;
        EXPECT_EQ(res.body, "") << c.path;
        res = anon.request(c.method, c.path, body, c.method == bhttp::verb::post ? form_type : decltype(form_type){});
        EXPECT_EQ(res.status, 303) << c.path;
        EXPECT_EQ(res.header("Location"), "/login") << c.path;
    }
    EXPECT_EQ(col(id, "role"), "user");
    EXPECT_EQ(col(id, "email"), "plain@example.com");
    EXPECT_EQ(server->query("SELECT count(*) FROM users WHERE id = " + v), "1");
    EXPECT_EQ(server->query("SELECT substr(password_hash, 1, 1) FROM users WHERE id = " + v), "$");
    EXPECT_EQ(server->query("SELECT count(*) FROM users WHERE email = 'x@example.com'"), "0");
    server->exec("DELETE FROM users WHERE id IN (" + std::to_string(id) + ", " + v + ")");
}

TEST_F(AdminPages, UsersLinkFollowsTheRoleOnTheNextRequest) {
    const auto id = server->create_user("climber@example.com", "Climber", "climb-pw");
    auto climber = server->signed_in("climber@example.com", "climb-pw");
    const std::string target = "/admin/users/" + std::to_string(id) + "/update";

    EXPECT_TRUE(contains(admin->get("/").body, kUsersLink));
    EXPECT_FALSE(contains(climber.get("/").body, kUsersLink));
    EXPECT_EQ(climber.get("/admin/users").status, 403);

    ASSERT_EQ(admin->post_form(target, form({{"email", "climber@example.com"}, {"name", "Climber"}, {"role", "admin"}}))
                  .status,
              303);
    EXPECT_TRUE(contains(climber.get("/").body, kUsersLink));
    EXPECT_EQ(climber.get("/admin/users").status, 200);

    ASSERT_EQ(admin->post_form(target, form({{"email", "climber@example.com"}, {"name", "Climber"}, {"role", "user"}}))
                  .status,
              303);
    EXPECT_FALSE(contains(climber.get("/").body, kUsersLink));
    EXPECT_EQ(climber.get("/admin/users").status, 403);

    // A deleted account's session leads back to the sign-in page.
    ASSERT_EQ(admin->post_form("/admin/users/" + std::to_string(id) + "/delete", "").status, 303);
    auto res = climber.get("/");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
}

TEST_F(AdminPages, AdministratorWhoDemotesThemselfGets403Next) {
    auto self = server->signed_in();
    auto res = self.post_form("/admin/users/" + std::to_string(admin_id) + "/update",
                              form({{"email", "admin@example.com"}, {"name", "Admin"}, {"role", "user"}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(self.get("/admin/users").status, 403);
    EXPECT_FALSE(contains(self.get("/").body, kUsersLink));
    server->exec("UPDATE users SET role = 'admin' WHERE id = " + std::to_string(admin_id));
    EXPECT_EQ(self.get("/admin/users").status, 200);
}
