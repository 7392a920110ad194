// Every way home leads to the open work; "/" still lists every order.
#include <gtest/gtest.h>

#include <string>

#include "support/html_text.hpp"
#include "support/server_suite.hpp"

using namespace tarnwick::testing;

class Home : public SignedInSuite<Home> {};

TEST_F(Home, SignInAndTheSignInPageOfASignedInUserLeadToTheOpenWork) {
    auto c = server->client();
    auto res = c.post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/?status=open");
    EXPECT_EQ(res.body, "");

    res = c.get("/login");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/?status=open");

    // Signing out still leads to the sign-in page.
    res = c.post_form("/logout", "");
    EXPECT_EQ(res.header("Location"), "/login");
}

TEST_F(Home, TheBrandLinkAndBackToOrdersLeadToTheOpenWorkAndAllStaysOneClickAway) {
    const std::string by = std::to_string(admin_id);
    server->exec("INSERT INTO orders (customer_name, job_description, status, created_by) VALUES ('Open One', 'j', "
                 "'new', " + by + "), ('Done One', 'j', 'completed', " + by + ")");
    const std::string done = server->query("SELECT id FROM orders WHERE customer_name = 'Done One'");
    const std::string brand = "<a href=\"/?status=open\" style=\"text-decoration:none\">Tarnwick</a>";

    for (const std::string& path : {std::string("/"), std::string("/?status=open"), "/orders/" + done,
                                    std::string("/orders/new"), std::string("/admin/users")}) {
        auto res = admin->get(path);
        ASSERT_EQ(res.status, 200) << path;
        EXPECT_EQ(count(res.body, brand), 1u) << path;
        EXPECT_FALSE(contains(res.body, "<a href=\"/\" style=\"text-decoration:none\">")) << path;
    }
    EXPECT_TRUE(contains(admin->get("/orders/" + done).body, "<a href=\"/?status=open\">&larr; Back to orders</a>"));

    // "/" lists every order, completed ones too, and is the "All" link.
    const std::string all = admin->get("/").body;
    EXPECT_TRUE(contains(all, "Open One"));
    EXPECT_TRUE(contains(all, "Done One"));
    EXPECT_TRUE(contains(all, "<a href=\"/\" style=\"font-weight:bold\">All</a>"));
    const std::string open = admin->get("/?status=open").body;
    EXPECT_TRUE(contains(open, "Open One"));
    EXPECT_FALSE(contains(open, "Done One"));
    EXPECT_TRUE(contains(open, "<a href=\"/\">All</a>"));

    // Deleting an order still ends on "/".
    auto res = admin->post_form("/orders/" + done + "/delete", "");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/");
    server->exec("DELETE FROM orders");
}
