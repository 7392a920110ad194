// Staff who leave: locking an account out (its sessions end, its sign-in
// fails like a wrong password, a new password opens it again) and the user
// list's word when an account cannot be deleted because orders name it.
#include <gtest/gtest.h>

#include <string>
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

std::string lock_path(std::int64_t id) { return "/admin/users/" + std::to_string(id) + "/lock"; }
std::string delete_path(std::int64_t id) { return "/admin/users/" + std::to_string(id) + "/delete"; }

const std::string kRefusedTail = " has orders and cannot be deleted \xE2\x80\x94 lock the account instead";

}  // namespace

class LockOut : public SignedInSuite<LockOut> {
protected:
    static std::string col(std::int64_t id, const std::string& column) {
        return server->query("SELECT " + column + " FROM users WHERE id = " + std::to_string(id));
    }
    static std::string lockout(std::int64_t id, const std::string& column) {
        return server->query("SELECT " + column + " FROM user_lockouts WHERE user_id = " + std::to_string(id));
    }
    static HttpResponse sign_in(const std::string& email, const std::string& password) {
        auto c = server->client();
        return c.post_form("/login", form({{"email", email}, {"password", password}}));
    }
    static bool signed_in(HttpClient& c) { return c.get("/").status == 200; }
    static void lock(std::int64_t id) {
        auto res = admin->post_form(lock_path(id), "");
        ASSERT_EQ(res.status, 303) << res.body;
        ASSERT_EQ(res.header("Location"), "/admin/users");
    }
    static void remove_user(std::int64_t id) {
        server->exec("DELETE FROM user_lockouts WHERE user_id = " + std::to_string(id));
        server->exec("DELETE FROM users WHERE id = " + std::to_string(id));
    }
};

TEST_F(LockOut, EndsEverySessionAndRefusesTheSignInLikeAWrongPassword) {
    const auto bob = server->create_user("bob@example.com", "Bob", "bob-pass");
    const auto carol = server->create_user("carol@example.com", "Carol", "carol-pass");
    auto office = server->signed_in("bob@example.com", "bob-pass");
    auto phone = server->signed_in("bob@example.com", "bob-pass");
    auto other = server->signed_in("carol@example.com", "carol-pass");
    const std::string wrong_password = sign_in("bob@example.com", "not-bob").body;
    const std::string bobs_sessions = "'" + *office.cookie + "', '" + *phone.cookie + "'";

    lock(bob);
    for (HttpClient* c : {&office, &phone}) {
        auto res = c->get("/");
        EXPECT_EQ(res.status, 303);
        EXPECT_EQ(res.header("Location"), "/login");
    }
    EXPECT_EQ(server->query("SELECT count(*) FROM sessions WHERE id IN (" + bobs_sessions + ")"), "0")
        << "the rows are gone, not only refused";
    EXPECT_TRUE(signed_in(other)) << "other users stay signed in";
    EXPECT_TRUE(signed_in(*admin));

    // The right password, a wrong one and an unknown address: one answer.
    for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{
             {"bob@example.com", "bob-pass"}, {"bob@example.com", "guess"}, {"nobody@example.com", "bob-pass"}}) {
        auto res = sign_in(email, password);
        EXPECT_EQ(res.status, 200) << email << " " << password;
        EXPECT_EQ(res.body, wrong_password) << email << " " << password;
        EXPECT_FALSE(res.has_header("Set-Cookie")) << email << " " << password;
    }
    EXPECT_TRUE(contains(wrong_password, "Invalid email or password."));

    EXPECT_EQ(col(bob, "password_hash"), "!locked");
    EXPECT_EQ(lockout(bob, "locked_by"), std::to_string(admin_id));
    EXPECT_EQ(lockout(bob, "locked_by_name"), "Admin");
    EXPECT_EQ(server->query("SELECT abs(strftime('%s', 'now') - strftime('%s', locked_at)) < 60 FROM user_lockouts "
                            "WHERE user_id = " + std::to_string(bob)),
              "1")
        << lockout(bob, "locked_at");
    EXPECT_EQ(col(carol, "password_hash").substr(0, 10), "$argon2id$") << "nobody else is touched";
    remove_user(bob);
    remove_user(carol);
}

TEST_F(LockOut, ASessionOfALockedAccountIsRefusedWhereverItCameFrom) {
    // A sign-in that checked the old password just before the lock may still
    // store its session after the lock ended the others.
    const auto dan = server->create_user("dan@example.com", "Dan", "dan-pass");
    auto late = server->signed_in("dan@example.com", "dan-pass");
    server->exec("UPDATE users SET password_hash = '!locked' WHERE id = " + std::to_string(dan));
    auto res = late.get("/");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
    res = late.get("/login");
    EXPECT_EQ(res.status, 200) << "the sign-in page shows instead of a loop between / and /login";
    remove_user(dan);
}

TEST_F(LockOut, TheListShowsWhoLockedAnAccountAndWhen) {
    const auto eve = server->create_user("eve@example.com", "Eve <ex-staff>", "eve-pass");
    const auto boss = server->create_user("boss@example.com", "O'Boss & <Co>", "boss-pass", "admin");
    auto by_boss = server->signed_in("boss@example.com", "boss-pass");
    ASSERT_EQ(by_boss.post_form(lock_path(eve), "").status, 303);
    server->exec("UPDATE user_lockouts SET locked_at = '2025-03-14 09:30:05' WHERE user_id = " + std::to_string(eve));

    const std::string page = squash(admin->get("/admin/users").body);
    const std::string locked_row = row_of(page, eve);
    EXPECT_TRUE(contains(locked_row, "<td>Eve &lt;ex-staff&gt; <span class=\"tw-locked\">locked</span>"
                                     "<small class=\"tw-lock-detail\">2025-03-14 09:30:05 by O&#x27;Boss &amp; "
                                     "&lt;Co&gt;</small></td>"))
        << locked_row;
    EXPECT_FALSE(contains(locked_row, "/lock\"")) << "nothing to lock twice";
    EXPECT_TRUE(contains(locked_row, "/delete\""));

    // Every other account but one's own offers the lock-out, confirmed by
    // the browser with the name escaped for the script and for HTML.
    const std::string b = std::to_string(boss);
    EXPECT_TRUE(contains(row_of(page, boss),
                         "<form method=\"post\" action=\"/admin/users/" + b + "/lock\" onsubmit=\"return "
                         "confirm(&#x27;Lock out O\\&#x27;Boss \\x26 \\x3CCo\\x3E?&#x27;)\" style=\"margin:0\">"
                         "<button type=\"submit\" class=\"outline secondary\" style=\"padding:0.1rem 0.5rem; "
                         "font-size:0.8em\">Lock out</button></form>"))
        << row_of(page, boss);
    EXPECT_FALSE(contains(row_of(page, admin_id), "<form")) << row_of(page, admin_id);
    EXPECT_FALSE(contains(page, "tw-notice"));

    // The edit form says how to open the account again; others say nothing.
    const std::string form_page = squash(admin->get("/admin/users/" + std::to_string(eve) + "/edit").body);
    EXPECT_TRUE(contains(form_page, "<h2>Edit User</h2><p class=\"tw-notice\">This account is locked out: it cannot "
                                    "sign in. A new password unlocks it.</p><form"))
        << form_page;
    EXPECT_FALSE(contains(admin->get("/admin/users/" + b + "/edit").body, "locked out"));

    // A record whose account has a password again (set by a release without
    // lock-outs) is history, not a lock.
    server->exec("UPDATE users SET password_hash = '" + col(boss, "password_hash") + "' WHERE id = " +
                 std::to_string(eve));
    EXPECT_FALSE(contains(admin->get("/admin/users").body, "tw-locked"));
    remove_user(eve);
    remove_user(boss);
}

TEST_F(LockOut, ANewPasswordOnTheFormUnlocksAndNothingElseDoes) {
    const auto fay = server->create_user("fay@example.com", "Fay", "fay-pass");
    const std::string target = "/admin/users/" + std::to_string(fay) + "/update";
    lock(fay);

    struct Case {
        const char* what;
        std::string password;
        bool unlocks;
    };
    const Case cases[] = {
        {"name and role saved without a password", "", false},
        {"a new password", "fay-new", true},
    };
    for (const auto& c : cases) {
        auto res = admin->post_form(target, form({{"email", "fay@example.com"}, {"name", "Fay Again"}, {"role", "user"},
                                                  {"password", c.password}}));
        ASSERT_EQ(res.status, 303) << c.what;
        EXPECT_EQ(res.header("Location"), "/admin/users") << c.what;
        EXPECT_EQ(col(fay, "name"), "Fay Again") << c.what;
        EXPECT_EQ(col(fay, "password_hash") == "!locked", !c.unlocks) << c.what;
        EXPECT_EQ(lockout(fay, "count(*)"), c.unlocks ? "0" : "1") << c.what;
        EXPECT_EQ(sign_in("fay@example.com", "fay-new").status, c.unlocks ? 303 : 200) << c.what;
    }
    EXPECT_EQ(sign_in("fay@example.com", "fay-pass").status, 200) << "the old password stays dead";
    remove_user(fay);
}

TEST_F(LockOut, WhatTheLockRouteRefuses) {
    const auto gus = server->create_user("gus@example.com", "Gus", "gus-pass");
    const auto plain = server->create_user("plain.staff@example.com", "Plain", "plain-pass");
    auto staff = server->signed_in("plain.staff@example.com", "plain-pass");
    auto anon = server->client();
    const std::string gus_hash = col(gus, "password_hash");

    struct Case {
        const char* what;
        HttpClient* by;
        std::string path;
        int status;
        std::string location;
    };
    const Case cases[] = {
        {"a plain user", &staff, lock_path(gus), 403, ""},
        {"a visitor", &anon, lock_path(gus), 303, "/login"},
        {"one's own account", admin.get(), lock_path(admin_id), 303, "/admin/users"},
        {"no such user", admin.get(), lock_path(999999), 404, ""},
        {"not an id", admin.get(), "/admin/users/gus/lock", 400, ""},
    };
    for (const auto& c : cases) {
        auto res = c.by->post_form(c.path, "");
        EXPECT_EQ(res.status, c.status) << c.what;
        EXPECT_EQ(res.header("Location"), c.location) << c.what;
    }
    EXPECT_EQ(col(gus, "password_hash"), gus_hash);
    EXPECT_EQ(col(admin_id, "password_hash").substr(0, 10), "$argon2id$");
    EXPECT_EQ(server->query("SELECT count(*) FROM user_lockouts"), "0");
    EXPECT_TRUE(signed_in(staff));
    EXPECT_TRUE(signed_in(*admin));
    remove_user(gus);
    remove_user(plain);
}

TEST_F(LockOut, AFailedLockSaysSoAndEndsNoSession) {
    const auto hal = server->create_user("hal@example.com", "Hal", "hal-pass");
    auto hals = server->signed_in("hal@example.com", "hal-pass");
    server->exec("CREATE TRIGGER refuse_lock BEFORE INSERT ON user_lockouts BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto res = admin->post_form(lock_path(hal), "");
    server->exec("DROP TRIGGER refuse_lock");
    ASSERT_EQ(res.status, 200);
    EXPECT_TRUE(contains(squash(res.body), "<p class=\"tw-notice\" role=\"status\">Hal could not be locked out. Please "
                                           "try again.</p>"))
        << res.body;
    EXPECT_EQ(col(hal, "password_hash").substr(0, 10), "$argon2id$") << "the hash and the record go together";
    EXPECT_TRUE(signed_in(hals)) << "the account is still open, and the page said so";
    remove_user(hal);
}

// ---------------------------------------------------------------------------
// Deleting an account that orders name

TEST_F(LockOut, ARefusedDeleteIsNamedOnTheList) {
    const auto creator = server->create_user("ivy@example.com", "Ivy O'Neil <b>", "pw");
    const auto uploader = server->create_user("jon@example.com", "Jon", "pw");
    const auto idle = server->create_user("kim@example.com", "Kim", "pw");
    server->exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('c', 'j', " +
                 std::to_string(creator) + ")");
    const std::string order = server->query("SELECT max(id) FROM orders");
    server->exec("INSERT INTO attachments (order_id, filename, original_name, uploaded_by) VALUES (" + order +
                 ", 'f', 'f', " + std::to_string(uploader) + ")");

    struct Case {
        std::int64_t id;
        std::string location;
        std::string notice;  // what the list then says; empty: nothing
    };
    const Case cases[] = {
        {creator, "/admin/users?refused=" + std::to_string(creator), "Ivy O&#x27;Neil &lt;b&gt;" + kRefusedTail},
        {uploader, "/admin/users?refused=" + std::to_string(uploader), "Jon" + kRefusedTail},
        {idle, "/admin/users", ""},
        {999999, "/admin/users", ""},
        {admin_id, "/admin/users", ""},
    };
    for (const auto& c : cases) {
        auto res = admin->post_form(delete_path(c.id), "");
        EXPECT_EQ(res.status, 303) << c.id;
        EXPECT_EQ(res.header("Location"), c.location) << c.id;
        EXPECT_EQ(res.body, "");
        const std::string page = squash(admin->get(c.location).body);
        if (c.notice.empty()) {
            EXPECT_FALSE(contains(page, "tw-notice")) << c.id;
        } else {
            EXPECT_TRUE(contains(page, "</div><p class=\"tw-notice\" role=\"status\">" + c.notice + "</p><div"))
                << page;
        }
    }
    EXPECT_EQ(server->query("SELECT count(*) FROM users WHERE id = " + std::to_string(idle)), "0");
    EXPECT_EQ(server->query("SELECT count(*) FROM users WHERE id IN (" + std::to_string(creator) + ", " +
                            std::to_string(uploader) + ")"),
              "2");

    // The address only names an account; the list says only what is true.
    const std::string free_user = std::to_string(server->create_user("lee@example.com", "Lee", "pw"));
    for (const std::string& query : {"?refused=" + free_user, std::string("?refused=999999"),
                                     std::string("?refused=ivy"), std::string("?refused="),
                                     "?refused=" + std::to_string(idle)}) {
        auto res = admin->get("/admin/users" + query);
        EXPECT_EQ(res.status, 200) << query;
        EXPECT_FALSE(contains(res.body, "tw-notice")) << query;
        EXPECT_FALSE(contains(res.body, "cannot be deleted")) << query;
    }
    auto twice = admin->get("/admin/users?refused=" + std::to_string(creator) + "&refused=" + free_user);
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.body, "Failed to deserialize query string: duplicate field `refused`");

    // Once the orders are gone, so is the reason, and the delete works.
    server->exec("DELETE FROM orders WHERE id = " + order);
    EXPECT_FALSE(contains(admin->get("/admin/users?refused=" + std::to_string(creator)).body, "tw-notice"));
    for (auto id : {creator, uploader}) {
        EXPECT_EQ(admin->post_form(delete_path(id), "").header("Location"), "/admin/users");
    }
    server->exec("DELETE FROM users WHERE email = 'lee@example.com'");
}

TEST_F(LockOut, DeletingALockedAccountTakesItsRecordAlong) {
    const auto leaver = server->create_user("leaver@example.com", "Leaver", "pw");
    const auto stays = server->create_user("stays@example.com", "Stays", "pw");
    server->exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('c', 'j', " +
                 std::to_string(stays) + ")");
    lock(leaver);
    lock(stays);
    EXPECT_EQ(admin->post_form(delete_path(leaver), "").header("Location"), "/admin/users");
    EXPECT_EQ(admin->post_form(delete_path(stays), "").header("Location"),
              "/admin/users?refused=" + std::to_string(stays));
    EXPECT_EQ(server->query("SELECT group_concat(user_id) FROM user_lockouts"), std::to_string(stays))
        << "a refused delete keeps the record with the account";
    server->exec("DELETE FROM orders WHERE created_by = " + std::to_string(stays));
    remove_user(stays);
}
