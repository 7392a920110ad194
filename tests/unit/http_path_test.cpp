#include "http/path.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "http/response.hpp"
#include "support/fake_body.hpp"
#include "util/text.hpp"

namespace tarnwick::http {
namespace {

// A request without a body.
using NoBody = testing::FakeBody;

// The 400 body a rejected call produces, or "" when it passes.
template <class F>
std::string rejection_of(F&& f) {
    try {
        f();
    } catch (const Rejection& r) {
        EXPECT_EQ(r.response().result(), Status::bad_request);
        EXPECT_EQ(r.response()[bhttp::field::content_type], "text/plain; charset=utf-8");
        return r.response().body();
    }
    return "";
}

TEST(ParseI64, AcceptsExactlyDecimalSigned64) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+5", 5},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"1.0", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(parse_i64(in), want) << in;
}

TEST(PathParams, TypedReadsAndTheirRejections) {
    bhttp::fields headers;
    NoBody body;
    testing::TestBudget budget;
    Request req(bhttp::verb::get, "/x/y?z=1", headers, body, budget);
    EXPECT_EQ(req.path(), "/x/y");
    EXPECT_EQ(req.query(), "z=1");

    auto with = [&](std::vector<std::pair<std::string, std::string>> values) {
        req.params().clear();
        static const char* names[] = {"order_id", "aid"};
        for (std::size_t i = 0; i < values.size(); ++i) {
            req.params().push_back({names[i], util::percent_decode(values[i].first)});
        }
    };

    with({{"%34%32", "%34%32"}});
    EXPECT_EQ(path_i64(req, "order_id"), 42);
    EXPECT_EQ(path_text(req, "order_id"), "42");
    with({{"abc", "abc"}});
    EXPECT_EQ(rejection_of([&] { path_i64(req, "order_id"); }), "Invalid URL: Cannot parse `abc` to a `i64`");
    with({{"%FF", "%FF"}});
    EXPECT_EQ(rejection_of([&] { path_text(req, "order_id"); }), "Invalid URL: Invalid UTF-8 in `order_id`");
    EXPECT_EQ(rejection_of([&] { path_i64(req, "order_id"); }), "Invalid URL: Invalid UTF-8 in `order_id`");

    struct Pair {
        std::string a, b, error;
    };
    const Pair pairs[] = {
        {"1", "2", ""},
        {"x", "2", "Invalid URL: Cannot parse value at index 0 with value `x` to a `i64`"},
        {"1", "99999999999999999999",
         "Invalid URL: Cannot parse value at index 1 with value `99999999999999999999` to a `i64`"},
        {"x", "y", "Invalid URL: Cannot parse value at index 0 with value `x` to a `i64`"},
        {"x", "%FF", "Invalid URL: Invalid UTF-8 in `aid`"},
        {"%C0", "1", "Invalid URL: Invalid UTF-8 in `order_id`"},
    };
    for (const auto& p : pairs) {
        with({{p.a, p.a}, {p.b, p.b}});
        EXPECT_EQ(rejection_of([&] { path_i64_pair(req); }), p.error) << p.a << " " << p.b;
    }
    with({{"-3", "-3"}, {"4", "4"}});
    EXPECT_EQ(path_i64_pair(req), std::make_pair(std::int64_t{-3}, std::int64_t{4}));
}

}  // namespace
}  // namespace tarnwick::http
