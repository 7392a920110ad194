#include "http/multipart.hpp"

#include "support/multipart_parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::http {
namespace {

using Status = MultipartParser::Status;

const char* status_name(Status s) {
    switch (s) {
    case Status::part: return "part";
    case Status::need_more: return "need_more";
    case Status::end: return "end";
    case Status::malformed: return "malformed";
    case Status::too_large: return "too_large";
    case Status::part_start: return "part_start";
    case Status::content: return "content";
    }
    return "?";
}

using Outcome = tarnwick::testing::Assembly;

// Feeds `body` in the chunks that `sizes` produces, as a request handler
// would, and puts each part together from its headers and content pieces
// (checking on the way that the parser never holds much more than the chunk
// it was fed, however large the part).
Outcome run(std::string_view boundary, std::string_view body, const std::function<std::size_t()>& sizes,
            std::size_t limit = 2097152) {
    return tarnwick::testing::assemble(boundary, body, limit, sizes);
}

Outcome run_whole(std::string_view boundary, std::string_view body, std::size_t limit = 2097152) {
    return run(boundary, body, [&] { return body.size(); }, limit);
}

std::string describe(const Outcome& o) {
    std::string s = status_name(o.status);
    for (const auto& p : o.parts) {
        s += " | name=" + p.name + " filename=" + (p.filename ? "\"" + *p.filename + "\"" : "none") +
             " type=" + p.content_type + " content=" + std::to_string(p.content.size()) + ":" + p.content;
    }
    if (!o.fault.empty()) s += " | FAULT: " + o.fault;
    return s;
}

// Every way of cutting the body must give the same result as feeding it whole:
// byte by byte, in two pieces at every position, and in random chunk sizes.
void expect_chunking_invariant(std::string_view boundary, std::string_view body, std::size_t limit = 2097152) {
    const std::string whole = describe(run_whole(boundary, body, limit));
    EXPECT_EQ(describe(run(boundary, body, [] { return 1; }, limit)), whole) << "byte by byte";
    for (std::size_t cut = 1; cut < body.size(); ++cut) {
        bool first = true;
        auto sizes = [&]() -> std::size_t {
            if (!first) return body.size();
            first = false;
            return cut;
        };
        ASSERT_EQ(describe(run(boundary, body, sizes, limit)), whole) << "cut at " << cut;
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<std::size_t> dist(1, 17);
        EXPECT_EQ(describe(run(boundary, body, [&] { return dist(rng); }, limit)), whole) << "seed " << seed;
    }
}

TEST(MultipartBoundary, ReadsContentTypeForms) {
    const std::string seventy(70, 'b');
    struct Case {
        std::string content_type;
        std::optional<std::string> boundary;
    };
    const Case cases[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
         "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
        {"Multipart/Form-Data;BOUNDARY=abc", "abc"},
        {"  multipart/form-data ;  charset=utf-8 ;boundary=abc  ", "abc"},
        {R"(multipart/form-data; boundary="a b\"c\\d")", R"(a b"c\d)"},
        {"multipart/form-data; boundary=a'()+,/:=?.b", "a'()+,/:=?.b"},
        {"multipart/form-data; boundary=first; boundary=second", "first"},
        {"multipart/form-data; boundary=" + seventy, seventy},
        {"multipart/form-data; boundary=" + seventy + "b", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/form-data; boundary=\"abc", std::nullopt},
        {"multipart/form-data; boundary=abc def", std::nullopt},
        {"multipart/form-data; charset", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"multipart/form-datax; boundary=abc", std::nullopt},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"multipart / form-data; boundary=abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
}

// Bodies with boundary "XyZ". `expected` is describe() of the outcome.
struct BodyCase {
    const char* what;
    std::string body;
    std::string expected;
};

const std::string kField = "Content-Disposition: form-data; name=\"note\"\r\n\r\n";
const std::string kFile =
    "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n";

// Pieces of the delimiter that are not the delimiter, ending in blank lines.
const std::string kTricky = "\r\n--Xy\r\n-\r\n--xyz\r\r\n--XY x--XyZ\r\n\r\n";

const BodyCase kBodies[] = {
    {"one part", "--XyZ\r\n" + kField + "hello\r\n--XyZ--\r\n", "end | name=note filename=none type= content=5:hello"},
    {"parts in order, zero-byte file",
     "--XyZ\r\n" + kFile + "first\r\n--XyZ\r\n" + kFile + "\r\n--XyZ\r\n" + kField + "last\r\n--XyZ--",
     "end | name=file filename=\"a.txt\" type=text/plain content=5:first"
     " | name=file filename=\"a.txt\" type=text/plain content=0:"
     " | name=note filename=none type= content=4:last"},
    {"delimiter-like content", "--XyZ\r\n" + kFile + kTricky + "\r\n--XyZ--",
     "end | name=file filename=\"a.txt\" type=text/plain content=" + std::to_string(kTricky.size()) + ":" + kTricky},
    {"preamble, transport padding, epilogue",
     "This is a preamble\r\n--XyZ \t\r\n" + kField + "v\r\n--XyZ\t\r\n" + kField + "w\r\n--XyZ--garbage\r\n--XyZ",
     "end | name=note filename=none type= content=1:v | name=note filename=none type= content=1:w"},
    {"closing delimiter only", "--XyZ--", "end"},
    {"empty body", "", "malformed"},
    {"preamble without delimiter", "no parts here\r\n", "malformed"},
    {"ends inside content", "--XyZ\r\n" + kField + "v\r\n--XyZ\r\n" + kFile + "partial\r\n--Xy",
     "malformed | name=note filename=none type= content=1:v"},
    {"ends inside headers", "--XyZ\r\n" + kField + "v\r\n--XyZ\r\nContent-Dispo",
     "malformed | name=note filename=none type= content=1:v"},
    {"ends after a delimiter", "--XyZ\r\n" + kField + "v\r\n--XyZ\r\n",
     "malformed | name=note filename=none type= content=1:v"},
    {"ends after a single dash", "--XyZ\r\n" + kField + "v\r\n--XyZ-",
     "malformed | name=note filename=none type= content=1:v"},
    {"boundary followed by other text", "--XyZ\r\n" + kField + "v\r\n--XyZextra\r\n" + kField + "w\r\n--XyZ--",
     "malformed | name=note filename=none type= content=1:v"},
    {"single dash after boundary", "--XyZ\r\n" + kField + "v\r\n--XyZ-x", "malformed | name=note filename=none type= content=1:v"},
    {"no Content-Disposition", "--XyZ\r\nContent-Type: text/plain\r\n\r\nv\r\n--XyZ--", "malformed"},
    {"no headers at all", "--XyZ\r\n\r\nv\r\n--XyZ--", "malformed"},
    {"header without colon", "--XyZ\r\n" + kField.substr(0, kField.size() - 2) + "Oops\r\n\r\nv\r\n--XyZ--",
     "malformed"},
    {"bare LF in headers", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\n\r\nv\r\n--XyZ--", "malformed"},
    {"control byte in a header",
     "--XyZ\r\nContent-Disposition: form-data; name=\"a" + std::string(1, '\0') + "\"\r\n\r\nv\r\n--XyZ--",
     "malformed"},
    {"continuation without a header", "--XyZ\r\n folded\r\n" + kField + "v\r\n--XyZ--", "malformed"},
    {"headers and continuation lines",
     "--XyZ\r\nX-Other: 1\r\n  more\r\ncontent-disposition: form-data;\r\n\tname=\"n\";\r\n filename=\"f\"\r\n"
     "CONTENT-TYPE: image/png\r\n\r\nv\r\n--XyZ--",
     "end | name=n filename=\"f\" type=image/png content=1:v"},
};

TEST(MultipartParser, BodiesGiveTheSameResultHoweverTheyAreCut) {
    for (const auto& c : kBodies) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describe(run_whole("XyZ", c.body)), c.expected);
        expect_chunking_invariant("XyZ", c.body);
    }
}

TEST(MultipartParser, ContentDispositionParameters) {
    struct Case {
        std::string disposition;
        std::optional<std::string> name;  // nullopt: the part is malformed
        std::optional<std::string> filename;
    };
    const Case cases[] = {
        {R"(form-data; name="file"; filename="report.pdf")", "file", "report.pdf"},
        {R"(form-data; name="field")", "field", std::nullopt},
        {R"(form-data; name="file"; filename="")", "file", ""},
        {R"(form-data; name="a\"b\\c"; filename="C:\dir\x.txt")", R"(a"b\c)", R"(C:\dir\x.txt)"},
        {"form-data; name=\"\xC3\xA9\"; filename=\"Pr\xC3\xBC" "fbericht \xC3\x9F.pdf\"", "\xC3\xA9",
         "Pr\xC3\xBC" "fbericht \xC3\x9F.pdf"},
        {"form-data; name=bare; filename=plain.txt", "bare", "plain.txt"},
        {"form-data; name=bare ; filename = spaced name.txt ;", "bare", "spaced name.txt"},
        {R"(FORM-DATA; NAME="x"; FileName="y")", "x", "y"},
        {R"(form-data; name="x"; filename="a;b.txt")", "x", "a;b.txt"},
        {R"(form-data; name="x"; filename="first"; filename="second"; name="y")", "x", "first"},
        {R"(form-data; name="f"; filename="fallback.txt"; filename*=UTF-8''%E2%82%AC%20rates.txt)", "f",
         "\xE2\x82\xAC rates.txt"},
        {R"(form-data; filename*=utf-8'en'a%2fb.PDF; name="f"; filename="fallback.txt")", "f", "a/b.PDF"},
        {R"(form-data; name="f"; filename="fallback.txt"; filename*=UTF-8''bad%zz)", "f", "fallback.txt"},
        {R"(form-data; name="f"; filename*=ISO-8859-1''caf%E9.txt)", "f", std::nullopt},
        {R"(form-data; filename="x")", std::nullopt, std::nullopt},
        {R"(form-data; name="x)", std::nullopt, std::nullopt},
        {R"(form-data; name)", std::nullopt, std::nullopt},
        {R"(form-data name="x")", std::nullopt, std::nullopt},
        {R"(attachment; name="x")", std::nullopt, std::nullopt},
        {R"(form-data-ish; name="x")", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disposition);
        Outcome o = run_whole("b", "--b\r\nContent-Disposition: " + c.disposition + "\r\n\r\ndata\r\n--b--");
        if (!c.name) {
            EXPECT_EQ(o.status, Status::malformed);
            EXPECT_TRUE(o.parts.empty());
            continue;
        }
        ASSERT_EQ(o.status, Status::end);
        ASSERT_EQ(o.parts.size(), 1u);
        EXPECT_EQ(o.parts[0].name, *c.name);
        EXPECT_EQ(o.parts[0].filename, c.filename);
        EXPECT_EQ(o.parts[0].content, "data");
    }
}

TEST(MultipartParser, HeaderBlockLimits) {
    const std::string disposition = "Content-Disposition: form-data; name=\"x\"\r\n";
    auto body_with = [&](const std::string& extra) { return "--b\r\n" + disposition + extra + "\r\nv\r\n--b--"; };
    std::string filler_63;
    for (int i = 0; i < 63; ++i) filler_63 += "X-H: 1\r\n";
    EXPECT_EQ(run_whole("b", body_with(filler_63)).status, Status::end);
    EXPECT_EQ(run_whole("b", body_with(filler_63 + "X-H: 1\r\n")).status, Status::malformed);

    const std::size_t room = MultipartParser::kMaxHeaderBytes - disposition.size() - 2;  // the blank line
    auto long_header = [](std::size_t line_size) { return "X-L: " + std::string(line_size - 7, 'a') + "\r\n"; };
    EXPECT_EQ(run_whole("b", body_with(long_header(room))).status, Status::end);
    EXPECT_EQ(run_whole("b", body_with(long_header(room + 1))).status, Status::malformed);
    // A header line that never ends is refused as soon as it passes the cap.
    MultipartParser endless{"b"};
    endless.feed("--b\r\nX: ");
    EXPECT_EQ(endless.next(), Status::need_more);
    endless.feed(std::string(MultipartParser::kMaxHeaderBytes, 'a'));
    EXPECT_EQ(endless.next(), Status::malformed);
}

TEST(MultipartParser, BodyOverTheLimit) {
    const std::string first = "--b\r\n" + kField + "kept\r\n--b\r\n";
    const std::string second = kFile + std::string(200, 'z') + "\r\n--b--\r\n";
    const std::string body = first + second;
    struct Case {
        const char* what;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"crossing part dropped", first.size() + 50, "too_large | name=note filename=none type= content=4:kept"},
        {"limit right after the first delimiter", first.size() - 2,
         "too_large | name=note filename=none type= content=4:kept"},
        {"limit inside the first delimiter", first.size() - 3, "too_large"},
        {"body of exactly the limit", body.size(), describe(run_whole("b", body))},
        {"end seen before the limit, epilogue over it", body.size() - 2, describe(run_whole("b", body))},
    };
    ASSERT_EQ(run_whole("b", body).status, Status::end);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describe(run_whole("b", body, c.limit)), c.expected);
        expect_chunking_invariant("b", body, c.limit);
    }

    MultipartParser parser{"b", 10};
    parser.feed(body);
    EXPECT_EQ(parser.consumed(), 10u);
    parser.feed("more");
    EXPECT_EQ(parser.consumed(), 10u);
    EXPECT_EQ(parser.next(), Status::too_large);
    EXPECT_EQ(parser.next(), Status::too_large);
}

TEST(MultipartParser, HandsOutOnePartAtATime) {
    MultipartParser parser{"b"};
    EXPECT_THROW(parser.take_part(), std::logic_error);
    parser.feed("--b\r\n" + kField + "one\r\n--b\r\n" + kFile + "two\r\n--b--");
    ASSERT_EQ(parser.next(), Status::part_start);
    EXPECT_EQ(parser.next(), Status::part_start);  // still the first one: nothing was parsed past it
    EXPECT_EQ(parser.take_part().name, "note");
    EXPECT_THROW(parser.take_part(), std::logic_error);
    ASSERT_EQ(parser.next(), Status::content);
    EXPECT_EQ(parser.content(), "one");
    EXPECT_EQ(parser.next(), Status::part);
    ASSERT_EQ(parser.next(), Status::part_start);
    EXPECT_EQ(parser.take_part().filename, "a.txt");
    ASSERT_EQ(parser.next(), Status::content);
    EXPECT_EQ(parser.content(), "two");
    EXPECT_EQ(parser.next(), Status::part);
    EXPECT_EQ(parser.next(), Status::end);
    parser.feed("epilogue");
    EXPECT_EQ(parser.next(), Status::end);
}

// A 2 MiB upload of random bytes, with near-delimiters planted in it, fed in
// 8 to 64 KiB chunks as it would come off the socket.
TEST(MultipartParser, LargeBinaryUpload) {
    const std::string boundary = "----WebKitFormBoundaryQx8zL2kP0aB3cD4e";
    std::mt19937 rng(7);
    std::string content(2 * 1024 * 1024 - 1024, '\0');
    for (auto& ch : content) ch = static_cast<char>(rng());
    for (std::size_t at = 1000; at + 64 < content.size(); at += 50000) {
        std::string near = "\r\n--" + boundary;
        near.back() ^= 1;
        content.replace(at, near.size(), near);
    }
    std::string body = "--" + boundary + "\r\n" + kFile + content + "\r\n--" + boundary + "\r\n" + kField +
                       "after\r\n--" + boundary + "--\r\n";
    ASSERT_LE(body.size(), 2097152u);
    // Every content piece is bounded by the chunk it came in (checked by
    // the assembly), and the parts come out whole.
    std::uniform_int_distribution<std::size_t> chunk(8 * 1024, 64 * 1024);
    Outcome o = run(boundary, body, [&] { return chunk(rng); });
    EXPECT_EQ(o.fault, "");
    EXPECT_EQ(o.status, Status::end);
    ASSERT_EQ(o.parts.size(), 2u);
    EXPECT_TRUE(o.parts[0].content == content);
    EXPECT_EQ(o.parts[1].content, "after");
}

}  // namespace
}  // namespace tarnwick::http
