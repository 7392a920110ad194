#include "http/router.hpp"

#include <gtest/gtest.h>

#include "support/fake_body.hpp"

namespace tarnwick::http {
namespace {

// A request without a body.
using NoBody = testing::FakeBody;

struct Ctx {
    Request& req;
    std::vector<std::string> trail;  // guards and handler, in the order they ran
    bool signed_in = false;
};

using R = Router<Ctx>;

R::Handler named(std::string name) {
    return [name](Ctx& ctx) -> boost::asio::awaitable<Response> {
        std::string out = name;
        for (const auto& p : ctx.req.params()) out += " " + std::string(p.name) + "=" + p.value;
        ctx.trail.push_back(name);
        co_return text(Status::ok, out);
    };
}

boost::asio::awaitable<std::optional<Response>> auth(Ctx& ctx) {
    ctx.trail.push_back("auth");
    if (!ctx.signed_in) co_return redirect("/login");
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<Response>> admin(Ctx& ctx) {
    ctx.trail.push_back("admin");
    co_return empty(Status::forbidden);
}

R make() {
    R r;
    auto guarded = r.group({auth});
    r.route(guarded, bhttp::verb::get, "/", named("list"));
    r.route(guarded, bhttp::verb::get, "/orders/new", named("new"));
    r.route(guarded, bhttp::verb::post, "/orders", named("create"));
    r.route(guarded, bhttp::verb::get, "/orders/:id", named("show"));
    r.route(guarded, bhttp::verb::post, "/orders/:id/delete", named("delete"));
    r.route(guarded, bhttp::verb::post, "/orders/:order_id/attachments/:aid/delete", named("del_att"));
    auto admins = r.group({auth, admin});
    r.route(admins, bhttp::verb::get, "/admin/users", named("users"));
    auto open = r.group({});
    r.route(open, bhttp::verb::get, "/health", named("health"));
    r.route(open, bhttp::verb::post, "/logout", named("logout"));
    return r;
}

struct Result {
    Response res;
    std::vector<std::string> trail;
};

Result dispatch(const R& r, bhttp::verb method, std::string target, bool signed_in = true) {
    bhttp::fields headers;
    NoBody body;
    testing::TestBudget budget;
    Request req(method, target, headers, body, budget);
    Ctx ctx{req, {}, signed_in};
    Response res = testing::run(r.dispatch(ctx));  // before the trail is read: it fills it
    return {std::move(res), ctx.trail};
}

TEST(Router, MatchesExactlyWithStaticSegmentsFirst) {
    auto r = make();
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/", 200, "list"},
        {"/?status=new", 200, "list"},
        {"/orders/new", 200, "new"},
        {"/orders/12", 200, "show id=12"},
        {"/orders/a%2Fb", 200, "show id=a/b"},
        {"/orders/%6Eew", 200, "show id=new"},
        {"/orders/12/", 404, ""},
        {"/orders//delete", 404, ""},
        {"/orders/", 404, ""},
        {"/Orders/12", 404, ""},
        {"/nowhere", 404, ""},
        {"", 404, ""},
        {"*", 404, ""},
        {"http://h/orders/1", 404, ""},
        {"/health", 200, "health"},
    };
    for (const auto& c : cases) {
        auto [res, trail] = dispatch(r, bhttp::verb::get, c.target);
        EXPECT_EQ(res.result_int(), static_cast<unsigned>(c.status)) << c.target;
        EXPECT_EQ(res.body(), c.body) << c.target;
    }
    auto [res, trail] = dispatch(r, bhttp::verb::post, "/orders/7/attachments/9/delete");
    EXPECT_EQ(res.body(), "del_att order_id=7 aid=9");
}

TEST(Router, GuardsRunBefore405AndInOrder) {
    auto r = make();
    // Not signed in: the guard answers, the handler and the 405 never come.
    auto out = dispatch(r, bhttp::verb::get, "/orders", false);
    EXPECT_EQ(out.res.result(), Status::see_other);
    EXPECT_EQ(out.trail, std::vector<std::string>{"auth"});

    out = dispatch(r, bhttp::verb::get, "/orders");
    EXPECT_EQ(out.res.result(), Status::method_not_allowed);
    EXPECT_EQ(out.res[bhttp::field::allow], "POST");
    EXPECT_EQ(out.res.body(), "");

    out = dispatch(r, bhttp::verb::get, "/admin/users", false);
    EXPECT_EQ(out.trail, std::vector<std::string>{"auth"});
    out = dispatch(r, bhttp::verb::get, "/admin/users");
    EXPECT_EQ(out.res.result(), Status::forbidden);
    EXPECT_EQ(out.trail, (std::vector<std::string>{"auth", "admin"}));

    out = dispatch(r, bhttp::verb::post, "/health", false);
    EXPECT_EQ(out.res.result(), Status::method_not_allowed);
    EXPECT_EQ(out.res[bhttp::field::allow], "GET,HEAD");
    EXPECT_TRUE(out.trail.empty());

    out = dispatch(r, bhttp::verb::head, "/health", false);
    EXPECT_EQ(out.res.result(), Status::ok);
    EXPECT_EQ(out.trail, std::vector<std::string>{"health"});
    out = dispatch(r, bhttp::verb::head, "/logout", false);
    EXPECT_EQ(out.res.result(), Status::method_not_allowed);
}

}  // namespace
}  // namespace tarnwick::http
