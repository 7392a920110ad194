// A changed password ends the user's sessions at once (but for the one of
// an administrator changing their own); other edits leave sessions alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/server_suite.hpp"

using namespace tarnwick::testing;

namespace {

bool is_signed_in(HttpClient& c) { return c.get("/").status == 200; }

}  // namespace

class PasswordSessions : public SignedInSuite<PasswordSessions> {
protected:
    // Posts the user form for `id` as `by`, keeping e-mail and name.
    static void save(HttpClient& by, std::int64_t id, const std::string& email, const std::string& role,
                     const std::string& password) {
        auto res = by.post_form("/admin/users/" + std::to_string(id) + "/update",
                                form({{"email", email}, {"name", "Name"}, {"role", role}, {"password", password}}));
        ASSERT_EQ(res.status, 303) << res.body;
        ASSERT_EQ(res.header("Location"), "/admin/users");
    }
};

TEST_F(PasswordSessions, OnlyANewPasswordEndsTheEditedUsersSessions) {
    struct Case {
        const char* what;
        std::string role;
        std::string password;
        bool sessions_end;
    };
    const Case cases[] = {
        {"name saved, password left empty", "user", "", false},
        {"role changed", "admin", "", false},
        {"new password", "user", "fresh-password", true},
        {"new password for an administrator", "admin", "fresh-password-2", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string email = "staff" + std::to_string(n++) + "@example.com";
        const auto id = server->create_user(email, "Staff", "old-password");
        auto office = server->signed_in(email, "old-password");
        auto phone = server->signed_in(email, "old-password");
        auto other_admin = server->signed_in();

        save(*admin, id, email, c.role, c.password);
        EXPECT_EQ(is_signed_in(office), !c.sessions_end) << c.what;
        EXPECT_EQ(is_signed_in(phone), !c.sessions_end) << c.what;
        EXPECT_TRUE(is_signed_in(*admin)) << c.what;
        EXPECT_TRUE(is_signed_in(other_admin)) << c.what << ": sessions of other users stay";
        if (c.sessions_end) {
            EXPECT_EQ(office.get("/").header("Location"), "/login") << c.what;
            EXPECT_EQ(server->signed_in(email, c.password).get("/").status, 200) << c.what;
        }
    }
}

TEST_F(PasswordSessions, AnAdministratorChangingTheirOwnPasswordStaysSignedInThere) {
    const auto id = server->create_user("boss@example.com", "Boss", "boss-old", "admin");
    auto here = server->signed_in("boss@example.com", "boss-old");
    auto elsewhere = server->signed_in("boss@example.com", "boss-old");

    save(here, id, "boss@example.com", "admin", "boss-new");
    EXPECT_TRUE(is_signed_in(here));
    EXPECT_EQ(here.get("/admin/users").status, 200);
    EXPECT_FALSE(is_signed_in(elsewhere)) << "the other browser is out";
}
