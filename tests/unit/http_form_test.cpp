#include "http/form.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Every allocation of this test program is counted, so that a test can tell
// how many a piece of work made.
namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// malloc and free underneath, as the default operators do; the compiler
// cannot see that they pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

#include "http/response.hpp"
#include "support/fake_body.hpp"

namespace tarnwick::http {
namespace {

using testing::FakeBody;
using testing::read_body;
using testing::run;
using testing::TestBudget;

Response rejection(const std::function<void()>& f) {
    try {
        f();
    } catch (const Rejection& r) {
        return r.response();
    }
    ADD_FAILURE() << "no rejection";
    return empty(Status::ok);
}

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Every pair of `text`, decoded.
FormPairs pairs_of(std::string_view text) {
    FormPairs out;
    for_each_pair(text, [&](RawPair p) { out.emplace_back(decode_form_component(p.key), decode_form_component(p.value)); });
    return out;
}

TEST(Urlencoded, DecodesPairsLikeBrowsersSendThem) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        FormPairs out;
    };
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&&b=", {{"a", "1"}, {"b", ""}}},
        {"a", {{"a", ""}}},
        {"=x", {{"", "x"}}},
        {"a+b=c+d%20e", {{"a b", "c d e"}}},
        {"a=%2B%26%3D", {{"a", "+&="}}},
        {"a=1=2", {{"a", "1=2"}}},
        {"a=%ZZ%", {{"a", "%ZZ%"}}},
        {"a=%FF%C3%A4", {{"a", R + "\xC3\xA4"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pairs_of(c.in), c.out) << c.in;
}

TEST(Urlencoded, DecodeFieldsRejectsDuplicatesThenMissing) {
    const FieldSpec fields[] = {{"email", true}, {"name", true}, {"phone", false}};
    auto values = decode_fields("name=N&x=1&x=2&email=", fields);
    EXPECT_EQ(values["email"], "");
    EXPECT_EQ(values["name"], "N");
    EXPECT_EQ(values["phone"], std::nullopt);
    EXPECT_EQ(decode_fields("%6Eame=a+b&email=%C3%A4&phon%65=%FF", fields)["phone"], "\xEF\xBF\xBD");

    struct Case {
        std::string in;
        std::string message;
    };
    const Case cases[] = {
        {"", "missing field `email`"},
        {"email=e", "missing field `name`"},
        {"phone=1&phone=2", "duplicate field `phone`"},
        {"email=e&name=n&email=e", "duplicate field `email`"},
        {"name=n&%65mail=1&email=2", "duplicate field `email`"},
        {"email&name&email", "duplicate field `email`"},
    };
    for (const auto& c : cases) {
        auto res = rejection([&] { decode_fields(c.in, fields); });
        EXPECT_EQ(res.result(), Status::unprocessable_entity);
        EXPECT_EQ(res.body(), "Failed to deserialize form body: " + c.message) << c.in;
        res = rejection([&] { decode_fields(c.in, fields, FormSource::query); });
        EXPECT_EQ(res.result(), Status::bad_request);
        EXPECT_EQ(res.body(), "Failed to deserialize query string: " + c.message) << c.in;
    }
}

TEST(Urlencoded, AMillionEmptyPairsCostOnePassAndNoMemory) {
    const FieldSpec login[] = {{"email", true}, {"password", true}};
    std::string flood;
    flood.reserve(kBodyLimit);
    while (flood.size() + 2 <= kBodyLimit) flood += "a&";
    struct Case {
        const char* what;
        std::string text;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"only undeclared pairs", flood, 422, "Failed to deserialize form body: missing field `email`"},
        {"declared fields after them", flood + "email=x&password=y", 0, ""},
        {"a declared field twice among them", "email=x&" + flood + "email=y", 422,
         "Failed to deserialize form body: duplicate field `email`"},
    };
    for (const auto& c : cases) {
        const std::size_t before = g_allocations.load();
        std::optional<Response> refused;
        try {
            auto fields = decode_fields(c.text, login);
            EXPECT_EQ(fields["email"], "x") << c.what;
        } catch (const Rejection& r) {
            refused = r.response();
        }
        const std::size_t made = g_allocations.load() - before;
        // The slots and values of the two declared fields and a rejection's
        // answer: a handful, however many pairs the text holds.
        EXPECT_LT(made, 32u) << c.what;
        if (c.status == 0) {
            EXPECT_FALSE(refused) << c.what;
        } else {
            ASSERT_TRUE(refused) << c.what;
            EXPECT_EQ(static_cast<int>(refused->result_int()), c.status) << c.what;
            EXPECT_EQ(refused->body(), c.message) << c.what;
        }
    }
}

TEST(ReadBody, CapsTheBodyAtTwoMebibytes) {
    TestBudget budget;
    for (bool declared : {true, false}) {
        FakeBody exact(std::string(kBodyLimit, 'a'), declared);
        bhttp::fields headers;
        Request req(bhttp::verb::post, "/", headers, exact, budget);
        EXPECT_EQ(run(read_body(req)).size(), kBodyLimit);

        FakeBody over(std::string(kBodyLimit + 1, 'a'), declared);
        Request req2(bhttp::verb::post, "/", headers, over, budget);
        auto res = rejection([&] { run(read_body(req2)); });
        EXPECT_EQ(res.result(), Status::payload_too_large);
        EXPECT_EQ(res.body(), "Failed to buffer the request body: length limit exceeded");
        EXPECT_EQ(res[bhttp::field::content_type], "text/plain; charset=utf-8");
        if (declared) {
            EXPECT_EQ(over.read_so_far(), 0u) << "a declared length over the cap is refused unread";
        }
    }

    FakeBody broken("a=1", false);
    broken.fail_after_first_read = true;
    bhttp::fields headers;
    Request req(bhttp::verb::post, "/", headers, broken, budget);
    auto res = rejection([&] { run(read_body(req)); });
    EXPECT_EQ(res.result(), Status::bad_request);
    EXPECT_EQ(res.body(), "Failed to buffer the request body: error reading a body from connection");
}

TEST(ReadForm, NeedsTheUrlencodedContentType) {
    struct Case {
        std::string content_type;
        bool accepted;
    };
    const Case cases[] = {
        {"application/x-www-form-urlencoded", true},
        {"Application/X-WWW-Form-URLEncoded; charset=UTF-8", true},
        {"", false},
        {"text/plain", false},
        {"multipart/form-data; boundary=x", false},
        {"application/x-www-form-urlencoded-not", false},
    };
    const FieldSpec fields[] = {{"a", true}};
    TestBudget budget;
    for (const auto& c : cases) {
        FakeBody body("a=1", true);
        bhttp::fields headers;
        if (!c.content_type.empty()) headers.set(bhttp::field::content_type, c.content_type);
        Request req(bhttp::verb::post, "/", headers, body, budget);
        if (c.accepted) {
            EXPECT_EQ(run(read_form(req, fields))["a"], "1") << c.content_type;
        } else {
            auto res = rejection([&] { run(read_form(req, fields)); });
            EXPECT_EQ(res.result(), Status::unsupported_media_type) << c.content_type;
            EXPECT_EQ(res.body(), "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
        }
    }
}

}  // namespace
}  // namespace tarnwick::http
