// The route table's answers that do not depend on any page: health, 404,
// 405 with Allow, HEAD, path parameter rejections, form rejections.
#include <gtest/gtest.h>

#include "support/server_suite.hpp"

using namespace tarnwick::testing;

class Routing : public ServerSuite<Routing> {};

TEST_F(Routing, HealthAnswersOkWithoutSession) {
    auto c = server->client();
    auto res = c.get("/health");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "ok");
    EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(res.has_header("Set-Cookie"));
}

TEST_F(Routing, UnknownPathsAre404EmptySignedInOrNot) {
    auto anon = server->client();
    auto in = server->signed_in();
    for (auto* c : {&anon, &in}) {
        for (const char* path : {"/nowhere", "/orders/1/", "/Health", "/admin", "/orders/1/edit/x"}) {
            auto res = c->get(path);
            EXPECT_EQ(res.status, 404) << path;
            EXPECT_EQ(res.body, "") << path;
        }
    }
}

TEST_F(Routing, WrongMethodIs405WithAllowAfterGuards) {
    auto anon = server->client();
    auto res = anon.get("/orders");
    EXPECT_EQ(res.status, 303) << "guard answers first";
    EXPECT_EQ(res.header("Location"), "/login");

    auto in = server->signed_in();
    res = in.get("/orders");
    EXPECT_EQ(res.status, 405);
    EXPECT_EQ(res.header("Allow"), "POST");
    EXPECT_EQ(res.body, "");

    res = anon.get("/logout");
    EXPECT_EQ(res.status, 405);
    EXPECT_EQ(res.header("Allow"), "POST");

    res = anon.post_form("/health", "");
    EXPECT_EQ(res.status, 405);
    EXPECT_EQ(res.header("Allow"), "GET,HEAD");

    res = in.get("/orders/5/delete");
    EXPECT_EQ(res.status, 405);
}

TEST_F(Routing, HeadIsAnsweredByGetWithoutBody) {
    auto anon = server->client();
    auto res = anon.head("/health");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Length"), "2");
    EXPECT_EQ(res.body, "");

    auto in = server->signed_in();
    auto page = in.get("/");
    res = in.head("/");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res.header("Content-Length"), std::to_string(page.body.size()));
    EXPECT_EQ(res.body, "");
}

TEST_F(Routing, PathParametersThatAreNotI64Are400) {
    auto in = server->signed_in();
    struct Case {
        std::string method, path, body;
    };
    const Case cases[] = {
        {"GET", "/orders/abc", "Invalid URL: Cannot parse `abc` to a `i64`"},
        {"GET", "/orders/99999999999999999999", "Invalid URL: Cannot parse `99999999999999999999` to a `i64`"},
        {"GET", "/orders/1.5/edit", "Invalid URL: Cannot parse `1.5` to a `i64`"},
        {"GET", "/orders/%20/edit", "Invalid URL: Cannot parse ` ` to a `i64`"},
        {"POST", "/orders/x/delete", "Invalid URL: Cannot parse `x` to a `i64`"},
        {"POST", "/orders/x/attachments/1/delete",
         "Invalid URL: Cannot parse value at index 0 with value `x` to a `i64`"},
        {"POST", "/orders/1/attachments/y/delete",
         "Invalid URL: Cannot parse value at index 1 with value `y` to a `i64`"},
        {"GET", "/orders/%FF", "Invalid URL: Invalid UTF-8 in `id`"},
        {"GET", "/admin/users/abc/edit", "Invalid URL: Cannot parse `abc` to a `i64`"},
    };
    for (const auto& c : cases) {
        auto res = in.request(c.method == "GET" ? bhttp::verb::get : bhttp::verb::post, c.path);
        EXPECT_EQ(res.status, 400) << c.path;
        EXPECT_EQ(res.body, c.body) << c.path;
        EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8") << c.path;
    }
    // "/orders/new" is the form, never the order "new".
    EXPECT_EQ(in.get("/orders/new").status, 200);
    // A plus sign and a sign-less number both read as integers.
    EXPECT_EQ(in.get("/orders/+999").status, 404);
}

TEST_F(Routing, FormRejections) {
    auto c = server->client();
    auto res = c.post_form("/login", "email=a", "text/plain");
    EXPECT_EQ(res.status, 415);
    EXPECT_EQ(res.body, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");

    res = c.post_form("/login", "email=a");
    EXPECT_EQ(res.status, 422);
    EXPECT_EQ(res.body, "Failed to deserialize form body: missing field `password`");

    res = c.post_form("/login", "email=a&email=b&password=x");
    EXPECT_EQ(res.status, 422);
    EXPECT_EQ(res.body, "Failed to deserialize form body: duplicate field `email`");

    std::string big = "email=" + std::string(2097152, 'a') + "&password=x";
    res = c.post_form("/login", big);
    EXPECT_EQ(res.status, 413);
    EXPECT_EQ(res.body, "Failed to buffer the request body: length limit exceeded");
}
