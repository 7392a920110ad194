// Sessions as the browser and the database file see them: when a row is
// written, what the cookie and the stored record look like, and which
// cookies are removed.
#include <gtest/gtest.h>

#include <regex>

#include "session/id.hpp"
#include "session/record.hpp"
#include "support/hex.hpp"
#include "support/server_suite.hpp"
#include "util/base64.hpp"

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

const std::regex kCookie("id=([A-Za-z0-9_-]{22}); HttpOnly; SameSite=Strict; Path=/");
const std::regex kRemoval("id=; Path=/; Max-Age=0; Expires=((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT)");

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Seconds since the epoch of an HTTP date such as "Mon, 15 Dec 2025 05:00:00 GMT".
std::int64_t http_date_seconds(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    EXPECT_TRUE(end != nullptr && *end == '\0') << text;
    return timegm(&tm);
}

// The one Set-Cookie header of a response ("" when none); fails on several.
std::string set_cookie(const HttpResponse& res) {
    auto all = res.headers_named("Set-Cookie");
    EXPECT_LE(all.size(), 1u);
    return all.empty() ? "" : all[0];
}

void expect_removal(const HttpResponse& res, const std::string& what) {
    std::smatch m;
    std::string header = set_cookie(res);
    ASSERT_TRUE(std::regex_match(header, m, kRemoval)) << what << ": " << header;
    const std::int64_t year_ago = unix_now() - 365 * 86400;
    EXPECT_NEAR(static_cast<double>(http_date_seconds(m[1])), static_cast<double>(year_ago), 60) << what;
}

}  // namespace

class Sessions : public ServerSuite<Sessions> {
protected:
    static std::string rows() { return server->query("SELECT count(*) FROM sessions"); }
    static std::string row(const std::string& id, const std::string& columns = "hex(data) || expiry_date") {
        return server->query("SELECT " + columns + " FROM sessions WHERE id = '" + id + "'");
    }
    static HttpClient with_cookie(const std::string& value) {
        auto c = server->client();
        c.cookie = value;
        return c;
    }
};

TEST_F(Sessions, RequestsWithoutCookieWriteNothing) {
    const auto before = rows();
    auto c = server->client();
    struct Case {
        bhttp::verb method;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {bhttp::verb::get, "/health", 200},
        {bhttp::verb::get, "/login", 200},
        {bhttp::verb::get, "/", 303},           // the guard reads an empty session
        {bhttp::verb::post, "/logout", 303},    // nothing to end
        {bhttp::verb::get, "/admin/users", 303},
    };
    for (const auto& cs : cases) {
        auto res = c.request(cs.method, cs.path);
        EXPECT_EQ(res.status, cs.status) << cs.path;
        EXPECT_FALSE(res.has_header("Set-Cookie")) << cs.path;
    }
    // A failed sign-in stores nothing either.
    auto res = c.post_form("/login", form({{"email", kAdminEmail}, {"password", "wrong"}}));
    EXPECT_EQ(res.status, 200);
    EXPECT_FALSE(res.has_header("Set-Cookie"));
    EXPECT_EQ(rows(), before);
}

TEST_F(Sessions, SignInStoresOneRecordUnderTheCookiesId) {
    const std::int64_t user_id = server->create_user("rec@example.com", "Rec", "rec-pass");
    server->exec("UPDATE users SET id = 300 WHERE id = " + std::to_string(user_id));  // a two-byte integer

    const auto before = std::stoll(rows());
    auto c = server->client();
    const std::int64_t t0 = unix_now();
    auto res = c.post_form("/login", form({{"email", "rec@example.com"}, {"password", "rec-pass"}}));
    const std::int64_t t1 = unix_now();
    ASSERT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/?status=open");
    EXPECT_EQ(res.body, "");
    std::smatch m;
    const std::string header = set_cookie(res);
    ASSERT_TRUE(std::regex_match(header, m, kCookie)) << header;
    const std::string value = m[1];
    EXPECT_EQ(std::stoll(rows()), before + 1);

    // Record: [bin8(16) id big-endian, {"user_id": 300}, [nine integers]].
    auto cookie_bytes = util::base64_decode(value, util::Alphabet::url_safe, false);
    ASSERT_TRUE(cookie_bytes && cookie_bytes->size() == 16) << value;
    std::vector<std::uint8_t> big_endian(cookie_bytes->rbegin(), cookie_bytes->rend());
    const std::string data = row(value, "lower(hex(data))");
    const std::string prefix = "93c410" + hex(big_endian) + "81a7" + hex({'u', 's', 'e', 'r', '_', 'i', 'd'}) +
                               "cd012c" + "99";
    EXPECT_EQ(data.substr(0, prefix.size()), prefix);

    const std::int64_t expiry = std::stoll(row(value, "expiry_date"));
    EXPECT_GE(expiry, t0 + 1209600);
    EXPECT_LE(expiry, t1 + 1209600);
    EXPECT_EQ(row(value, "typeof(id) || typeof(data) || typeof(expiry_date)"), "textblobinteger");

    // The nine-integer expiry in the record names the same second.
    std::vector<std::uint8_t> blob;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        blob.push_back(static_cast<std::uint8_t>(std::stoi(data.substr(i, 2), nullptr, 16)));
    }
    auto record = session::decode_record(blob);
    EXPECT_EQ(session::unix_seconds(record.expiry), expiry);
    EXPECT_EQ(record.data, nlohmann::json({{"user_id", 300}}));

    // Reading pages neither moves the expiry nor sends the cookie again.
    const std::string stored = row(value);
    for (const char* path : {"/", "/orders/new", "/login", "/health"}) {
        auto page = c.get(path);
        EXPECT_LT(page.status, 400) << path;
        EXPECT_FALSE(page.has_header("Set-Cookie")) << path;
    }
    EXPECT_EQ(row(value), stored);
    EXPECT_EQ(std::stoll(rows()), before + 1);
}

TEST_F(Sessions, MalformedCookieIsRemovedOnAnyRoute) {
    const auto before = rows();
    const std::string valid = session::encode_cookie(session::generate_id());
    const std::string malformed[] = {
        "",
        "abc",
        valid.substr(0, 21),
        valid + "A",
        valid + "==",
        "AAAAAAAAAAAAAAAAAAAAAB",  // stray bits in the last character
        "AAAAAAAAAAAAAAAAAAAA+/",  // standard alphabet
        "AAAAAAAAAAAAAAAAAAAA\xC3\xA9",
    };
    for (const auto& value : malformed) {
        for (const char* path : {"/health", "/", "/login", "/nowhere"}) {
            auto c = server->client();
            auto res = c.get(path, {{"Cookie", "id=" + value}});
            expect_removal(res, std::string(path) + " with id=" + value);
        }
    }
    EXPECT_EQ(rows(), before);
}

TEST_F(Sessions, UnknownIdIsRemovedWhereTheSessionIsRead) {
    const auto before = rows();
    const std::string unknown = session::encode_cookie(session::generate_id());

    auto c = with_cookie(unknown);
    auto res = c.get("/");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
    expect_removal(res, "GET /");

    c = with_cookie(unknown);
    res = c.get("/login");
    EXPECT_EQ(res.status, 200);
    expect_removal(res, "GET /login");

    // A route that never reads the session leaves the cookie alone.
    c = with_cookie(unknown);
    res = c.get("/health");
    EXPECT_FALSE(res.has_header("Set-Cookie"));
    EXPECT_EQ(rows(), before);
}

TEST_F(Sessions, ExpiredRowIsNotLoadedAndStays) {
    auto c = server->signed_in();
    const std::string id = *c.cookie;
    EXPECT_EQ(c.get("/").status, 200);

    server->exec("UPDATE sessions SET expiry_date = CAST(strftime('%s', 'now') AS INTEGER) + 3600 WHERE id = '" + id +
                 "'");
    EXPECT_EQ(c.get("/").status, 200) << "an hour left is still live";

    server->exec("UPDATE sessions SET expiry_date = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = '" + id + "'");
    const std::string stored = row(id);
    auto res = c.get("/");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
    expect_removal(res, "expired");
    EXPECT_EQ(row(id), stored) << "expired rows are neither rewritten nor deleted";
}

TEST_F(Sessions, LogoutDeletesTheRowAndTheCookie) {
    auto c = server->signed_in();
    const std::string id = *c.cookie;
    ASSERT_NE(row(id), "");

    auto res = c.post_form("/logout", "");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
    EXPECT_EQ(res.body, "");
    expect_removal(res, "logout");
    EXPECT_EQ(row(id, "count(*)"), "0");

    // Replaying the old cookie finds nobody signed in.
    auto replay = with_cookie(id);
    res = replay.get("/");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
    expect_removal(res, "replay");
}

TEST_F(Sessions, SignInAlwaysIssuesANewId) {
    server->create_user("fix@example.com", "Fix", "fix-pass");
    const std::string sign_in = form({{"email", "fix@example.com"}, {"password", "fix-pass"}});

    // A planted, well-formed id is never adopted.
    const std::string planted = session::encode_cookie(session::generate_id());
    auto c = with_cookie(planted);
    ASSERT_EQ(c.post_form("/login", sign_in).status, 303);
    ASSERT_TRUE(c.cookie);
    EXPECT_NE(*c.cookie, planted);
    EXPECT_EQ(row(planted, "count(*)"), "0");

    // Signing in again over a live session moves it to a new id and deletes the old row.
    const std::string first = *c.cookie;
    auto res = c.post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}}));
    ASSERT_EQ(res.status, 303);
    EXPECT_NE(*c.cookie, first);
    EXPECT_EQ(row(first, "count(*)"), "0");
    EXPECT_EQ(c.get("/admin/users").status, 200) << "now signed in as the administrator";

    // A row whose record no longer decodes does not stand in the way of signing in.
    server->exec("UPDATE sessions SET data = x'00' WHERE id = '" + *c.cookie + "'");
    const std::string broken = *c.cookie;
    ASSERT_EQ(c.post_form("/login", sign_in).status, 303);
    EXPECT_NE(*c.cookie, broken);
    EXPECT_EQ(row(broken, "count(*)"), "0");

    // A failed attempt changes nothing: same id, same user, no cookie.
    const std::string current = *c.cookie;
    const std::string stored = row(current);
    res = c.post_form("/login", form({{"email", kAdminEmail}, {"password", "nope"}}));
    EXPECT_EQ(res.status, 200);
    EXPECT_FALSE(res.has_header("Set-Cookie"));
    EXPECT_EQ(row(current), stored);
    EXPECT_EQ(c.get("/admin/users").status, 403);
}

TEST_F(Sessions, StoreFailures) {
    auto c = server->signed_in();
    const std::string id = *c.cookie;
    const auto before = rows();
    struct DropTriggers {
        ~DropTriggers() {
            server->exec("DROP TRIGGER IF EXISTS no_insert; DROP TRIGGER IF EXISTS no_delete;");
        }
    } drop;

    // Saving a new session fails after the handler: 500, no cookie, no row.
    server->exec("CREATE TRIGGER no_insert BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'x'); END;");
    auto fresh = server->client();
    auto res = fresh.post_form("/login", form({{"email", kAdminEmail}, {"password", kAdminPassword}}));
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "");
    EXPECT_FALSE(res.has_header("Set-Cookie"));
    EXPECT_EQ(rows(), before);

    // Failing to leave the old id behind abandons the sign-in; failing to
    // delete the row abandons the sign-out. Either way nothing is answered.
    server->exec("CREATE TRIGGER no_delete BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'y'); END;");
    const std::string body = form({{"email", kAdminEmail}, {"password", kAdminPassword}});
    struct Case {
        std::string request;
        std::string log;
    };
    const Case cases[] = {
        {"POST /login HTTP/1.1\r\nHost: t\r\nCookie: id=" + id +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body,
         "session insert failed: y"},
        {"POST /logout HTTP/1.1\r\nHost: t\r\nCookie: id=" + id + "\r\nContent-Length: 0\r\n\r\n",
         "session flush failed: y"},
    };
    for (const auto& cs : cases) {
        ::testing::internal::CaptureStderr();
        RawConnection conn(server->port());
        conn.send(cs.request);
        conn.closed_within(5s);  // what comes back until the server closes, or 5 s pass
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(conn.stray, "") << cs.log;
        EXPECT_NE(err.find(cs.log), std::string::npos) << err;
    }
    EXPECT_EQ(rows(), before);

    // The server goes on serving, and the session is intact.
    server->exec("DROP TRIGGER no_insert; DROP TRIGGER no_delete;");
    EXPECT_EQ(c.get("/").status, 200);
}
