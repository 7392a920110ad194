// The workshop's daily loop over HTTP: finding orders by text or number, the
// open view, moving an order on with one post, the job sheet and the pages'
// own stylesheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/html_text.hpp"
#include "support/server_suite.hpp"
#include "templates/layout.hpp"
#include "util/datetime.hpp"

using namespace tarnwick::testing;

namespace {

// The ids of the list's rows, top to bottom.
std::vector<std::int64_t> listed_ids(const std::string& page) {
    static const std::regex cell(R"re(<td><a href="/orders/(\d+)">\d+</a></td>)re");
    std::vector<std::int64_t> ids;
    for (std::sregex_iterator it(page.begin(), page.end(), cell), end; it != end; ++it) {
        ids.push_back(std::stoll((*it)[1]));
    }
    return ids;
}

std::string search_target(std::string_view text, std::string_view status = {}) {
    std::string target = "/?" + form({{"q", text}});
    if (!status.empty()) target += "&status=" + std::string(status);
    return target;
}

}  // namespace

class DailyLoop : public SignedInSuite<DailyLoop> {
protected:
    void SetUp() override { server->exec("DELETE FROM orders"); }

    // A row written directly; NULL-able values are SQL text.
    static std::int64_t insert(const std::string& name, const std::string& phone_sql, const std::string& email_sql,
                               const std::string& description, const std::string& status = "new",
                               const std::string& due_sql = "NULL", const std::string& created_at = "2025-01-01 00:00:00") {
        server->exec("INSERT INTO orders (customer_name, customer_phone, customer_email, job_description, due_date, "
                     "status, created_by, created_at) VALUES ('" + name + "', " + phone_sql + ", " + email_sql + ", '" +
                     description + "', " + due_sql + ", '" + status + "', " + std::to_string(admin_id) + ", '" +
                     created_at + "')");
        return std::stoll(server->query("SELECT max(id) FROM orders"));
    }
    static std::string col(std::int64_t id, const std::string& column) {
        return server->query("SELECT " + column + " FROM orders WHERE id = " + std::to_string(id));
    }
};

// ---------------------------------------------------------------------------
// Search

TEST_F(DailyLoop, SearchMatchesEveryTextFieldLiterallyAndWithoutCase) {
    const auto percent = insert("Percy", "NULL", "NULL", "100% cotton", "new", "NULL", "2025-01-01 00:00:01");
    const auto underscore = insert("Una", "NULL", "'una_b@example.com'", "seat", "new", "NULL", "2025-01-01 00:00:02");
    const auto backslash = insert("Bart", "NULL", "NULL", "path C:\\tmp\\x", "wip", "NULL", "2025-01-01 00:00:03");
    const auto mueller = insert("J\xC3\x9CRGEN M\xC3\x9CLLER", "'+49 30 1234'", "NULL", "Gearbox", "new", "'2025-02-01'",
                                "2025-01-01 00:00:04");
    const auto elodie = insert("\xC3\x89lodie", "NULL", "'elodie@example.fr'", "Chair \xC3\x89TAGE", "completed", "NULL",
                               "2025-01-01 00:00:05");
    const auto plain = insert("Plain", "'0958 112'", "NULL", "Percentage wheel", "new", "NULL", "2025-01-01 00:00:06");

    struct Case {
        std::string q;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"%", {percent}},                  // no wildcard: only the text that has a percent sign
        {"100%", {percent}},
        {"_", {underscore}},               // not "any one character"
        {"a_b", {underscore}},
        {"\\", {backslash}},
        {"C:\\TMP", {backslash}},
        {"m\xC3\xBCller", {mueller}},      // ü finds Ü
        {"J\xC3\xBCRGEN", {mueller}},
        {"\xC3\xA9lodie", {elodie}},       // é finds É, on the name and the e-mail alike
        {"\xC3\xA9tage", {elodie}},
        {"ELODIE@", {elodie}},
        {"muller", {}},                    // accents are kept apart from plain letters
        {"30 12", {mueller}},              // phone
        {"0958", {plain}},                 // digits that are no order's id
        {"PERC", {plain, percent}},        // the list's order: new by due date, undated newest first
        {"  gearbox  ", {mueller}},        // surrounding blanks are no part of the text
        {"nothing like it", {}},
    };
    for (const auto& c : cases) {
        auto res = admin->get(search_target(c.q));
        ASSERT_EQ(res.status, 200) << c.q;
        EXPECT_EQ(listed_ids(res.body), c.ids) << c.q;
        const std::string page = squash(res.body);
        if (c.ids.empty()) {
            EXPECT_TRUE(contains(page, "<p class=\"tw-count\">No orders match")) << c.q;
            EXPECT_FALSE(contains(page, "No orders yet.")) << c.q;
        } else {
            const std::string n = std::to_string(c.ids.size());
            EXPECT_TRUE(contains(page, "<p class=\"tw-count\">" + n + (c.ids.size() == 1 ? " order matches" : " orders match")))
                << c.q;
        }
        EXPECT_TRUE(contains(page, "<a href=\"/\">Clear search</a>")) << c.q;
    }

    // Blanks only, or an empty text, is the plain list.
    for (const char* target : {"/?q=", "/?q=+++", "/?q=%09"}) {
        auto res = admin->get(target);
        EXPECT_EQ(listed_ids(res.body).size(), 6u) << target;
        EXPECT_FALSE(contains(res.body, "tw-count")) << target;
    }
    // The text is shown back escaped, in the field and the count line.
    auto res = admin->get(search_target("<b>\"x\""));
    EXPECT_TRUE(contains(res.body, "value=\"&lt;b&gt;&quot;x&quot;\""));
    EXPECT_FALSE(contains(res.body, "<b>\"x\""));
    // A repeated text is refused like a repeated status.
    res = admin->get("/?q=a&q=b");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "Failed to deserialize query string: duplicate field `q`");
}

TEST_F(DailyLoop, SearchCombinesWithTheStatusAndTheOpenView) {
    const auto gear_new = insert("A", "NULL", "NULL", "gear one", "new", "NULL", "2025-01-01 00:00:01");
    const auto gear_wip = insert("B", "NULL", "NULL", "gear two", "wip", "'2025-03-01'", "2025-01-01 00:00:02");
    const auto gear_done = insert("C", "NULL", "NULL", "gear three", "completed", "NULL", "2025-01-01 00:00:03");
    insert("D", "NULL", "NULL", "wheel", "wip");
    struct Case {
        std::string status;
        std::vector<std::int64_t> ids;
        std::string hidden;  // the status kept by the search form
    };
    const Case cases[] = {
        {"", {gear_new, gear_wip, gear_done}, ""},
        {"new", {gear_new}, "new"},
        {"wip", {gear_wip}, "wip"},
        {"completed", {gear_done}, "completed"},
        {"open", {gear_wip, gear_new}, "open"},  // dated first
        {"bogus", {gear_new, gear_wip, gear_done}, ""},
    };
    for (const auto& c : cases) {
        auto res = admin->get(search_target("GEAR", c.status));
        ASSERT_EQ(res.status, 200) << c.status;
        EXPECT_EQ(listed_ids(res.body), c.ids) << c.status;
        const std::string page = squash(res.body);
        const std::string hidden = "<input type=\"hidden\" name=\"status\" value=\"" + c.hidden + "\">";
        EXPECT_EQ(contains(page, hidden), !c.hidden.empty()) << c.status;
        const std::string clear = c.hidden.empty() ? "/" : "/?status=" + c.hidden;
        EXPECT_TRUE(contains(page, "<a href=\"" + clear + "\">Clear search</a>")) << c.status;
    }
    EXPECT_FALSE(contains(admin->get(search_target("gear", "%3Cneedle%3E")).body, "needle"));
}

TEST_F(DailyLoop, AnOrderNumberOpensThatOrder) {
    const auto id = insert("Numbered", "'555 0100'", "NULL", "job");
    const std::string sid = std::to_string(id);
    for (const std::string& q : {"#" + sid, sid, " #" + sid + " "}) {
        auto res = admin->get(search_target(q, "completed"));
        EXPECT_EQ(res.status, 303) << q;
        EXPECT_EQ(res.header("Location"), "/orders/" + sid) << q;
        EXPECT_EQ(res.body, "") << q;
    }
    // A number that is no order's id is searched like any text.
    for (const std::string& q : {std::string("#999999"), std::string("999999"), std::string("0100"),
                                 std::string("99999999999999999999"), "+" + sid, "-" + sid, std::string("#")}) {
        auto res = admin->get(search_target(q));
        EXPECT_EQ(res.status, 200) << q;
    }
    EXPECT_EQ(listed_ids(admin->get(search_target("0100")).body), std::vector<std::int64_t>{id});
    EXPECT_EQ(listed_ids(admin->get(search_target("#999999")).body), std::vector<std::int64_t>{});
}

// Every way of narrowing the list (a status, the open view, a search text, and
// each with the others) keeps the rows its rules give, in the order of the
// list it narrows: "/" for a status or a search, the open view for "open".
// The rows tie on due date, on creation time and on both (within a status and
// across two), and are written out of their listed order; rows that tie on
// every key keep the order in which they were written.
TEST_F(DailyLoop, EveryFilterCombinationKeepsItsRowsAndOrder) {
    struct Row {
        const char* status;
        const char* due_sql;
        const char* created_at;
        const char* description;
    };
    const Row rows[] = {
        /* 0 */ {"completed", "'2025-01-15'", "2025-01-02 10:00:00", "gear box"},
        /* 1 */ {"new", "'2025-03-01'", "2025-01-02 10:00:00", "GEAR lever"},
        /* 2 */ {"wip", "NULL", "2025-01-05 00:00:00", "wheel"},
        /* 3 */ {"new", "NULL", "2025-01-01 10:00:00", "gear cable"},
        /* 4 */ {"new", "'2025-03-01'", "2025-01-02 10:00:00", "bell"},
        /* 5 */ {"wip", "'2025-02-01'", "2025-01-02 10:00:00", "gears"},
        /* 6 */ {"completed", "NULL", "2025-01-09 00:00:00", "Gear"},
        /* 7 */ {"new", "'2025-03-01'", "2025-01-03 10:00:00", "gear hub"},
        /* 8 */ {"wip", "NULL", "2025-01-05 00:00:00", "gear two"},
        /* 9 */ {"completed", "'2025-01-15'", "2025-01-02 10:00:00", "saddle"},
        /* 10 */ {"new", "'2025-02-01'", "2025-01-02 10:00:00", "gear three"},
        /* 11 */ {"wip", "'2024-12-01'", "2025-01-09 00:00:00", "chain"},
        /* 12 */ {"new", "NULL", "2025-01-01 10:00:00", "tyre"},
    };
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) ids.push_back(insert("C", "NULL", "NULL", r.description, r.status, r.due_sql, r.created_at));
    // New, in progress, completed; each by due date, undated last, newest first.
    const std::vector<int> all = {10, 7, 1, 4, 3, 12, 11, 5, 2, 8, 0, 9, 6};
    // New and in progress together, by due date alone.
    const std::vector<int> open = {11, 5, 10, 7, 1, 4, 2, 8, 3, 12};
    const std::vector<int> gear = {0, 1, 3, 5, 6, 7, 8, 10};

    const std::string statuses[] = {"", "new", "wip", "completed", "open", "bogus"};
    const std::string texts[] = {"", "gear", "nothing like it"};
    for (const auto& status : statuses) {
        for (const auto& text : texts) {
            SCOPED_TRACE("status=" + status + " q=" + text);
            std::vector<std::int64_t> expected;
            for (int i : status == "open" ? open : all) {
                const bool status_ok = status == "open" || status == "bogus" || status.empty() || status == rows[i].status;
                const bool text_ok = text.empty() || (text == "gear" && std::count(gear.begin(), gear.end(), i) == 1);
                if (status_ok && text_ok) expected.push_back(ids[static_cast<std::size_t>(i)]);
            }
            std::string target = text.empty() ? "/" : search_target(text);
            if (!status.empty()) target += (text.empty() ? "?status=" : "&status=") + status;
            auto res = admin->get(target);
            ASSERT_EQ(res.status, 200);
            EXPECT_EQ(listed_ids(res.body), expected);
        }
    }
}

// ---------------------------------------------------------------------------
// Open view and lateness

TEST_F(DailyLoop, OpenViewListsNewAndInProgressByDueDate) {
    const auto done_early = insert("a", "NULL", "NULL", "j", "completed", "'2020-01-01'");
    const auto new_undated_old = insert("b", "NULL", "NULL", "j", "new", "NULL", "2025-01-01 09:00:00");
    const auto wip_late = insert("c", "NULL", "NULL", "j", "wip", "'2025-01-10'");
    const auto new_soon = insert("d", "NULL", "NULL", "j", "new", "'2025-02-01'");
    const auto wip_undated_new = insert("e", "NULL", "NULL", "j", "wip", "NULL", "2025-01-02 09:00:00");
    const auto new_same_day_newer = insert("f", "NULL", "NULL", "j", "new", "'2025-02-01'", "2025-01-05 00:00:00");

    auto res = admin->get("/?status=open");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(listed_ids(res.body),
              (std::vector<std::int64_t>{wip_late, new_same_day_newer, new_soon, wip_undated_new, new_undated_old}));
    EXPECT_TRUE(contains(res.body, "<a href=\"/?status=open\" style=\"font-weight:bold\">Open</a>"));
    // The plain list keeps its order: new before in progress before completed.
    EXPECT_EQ(listed_ids(admin->get("/").body),
              (std::vector<std::int64_t>{new_same_day_newer, new_soon, new_undated_old, wip_late, wip_undated_new,
                                         done_early}));

    server->exec("DELETE FROM orders WHERE status != 'completed'");
    const std::string page = squash(admin->get("/?status=open").body);
    EXPECT_TRUE(contains(page, "<p>No orders yet. <a href=\"/orders/new\">Create the first one.</a></p>"));
}

TEST_F(DailyLoop, LateAndDueTodayOrdersAreMarkedOnTheListAndTheDetailPage) {
    using tarnwick::util::Date;
    using tarnwick::util::day_number;
    const Date today = tarnwick::util::local_today();
    const std::string today_text = tarnwick::util::format_date(today);
    const auto late = insert("late", "NULL", "NULL", "j", "wip", "'2025-03-07'");
    const auto due_today = insert("today", "NULL", "NULL", "j", "new", "'" + today_text + "'");
    const auto done_late = insert("done", "NULL", "NULL", "j", "completed", "'2025-03-07'");
    const std::string days = std::to_string(day_number(today) - day_number(Date{2025, 3, 7}));

    const std::string list = squash(admin->get("/").body);
    const std::string late_mark = "2025-03-07 <span class=\"tw-mark tw-late\">overdue " + days + " d</span>";
    const std::string today_mark = today_text + " <span class=\"tw-mark tw-today\">today</span>";
    EXPECT_TRUE(contains(slice(list, "<tr><td><a href=\"/orders/" + std::to_string(late) + "\">", "</tr>"),
                         "<td>" + late_mark + "</td>"));
    EXPECT_TRUE(contains(slice(list, "<tr><td><a href=\"/orders/" + std::to_string(due_today) + "\">", "</tr>"),
                         "<td>" + today_mark + "</td>"));
    EXPECT_TRUE(contains(slice(list, "<tr><td><a href=\"/orders/" + std::to_string(done_late) + "\">", "</tr>"),
                         "<td>2025-03-07</td>"));
    EXPECT_TRUE(contains(squash(admin->get("/orders/" + std::to_string(late)).body),
                         "<strong>Due Date</strong><p style=\"margin:0.25rem 0\">" + late_mark + "</p>"));
    EXPECT_TRUE(contains(squash(admin->get("/orders/" + std::to_string(due_today)).body),
                         "<strong>Due Date</strong><p style=\"margin:0.25rem 0\">" + today_mark + "</p>"));
    EXPECT_FALSE(contains(admin->get("/orders/" + std::to_string(done_late)).body, "tw-mark"));
}

// ---------------------------------------------------------------------------
// Status in one post

TEST_F(DailyLoop, StatusPostMovesTheOrderAndNothingElse) {
    const auto id = insert("Mover", "'1'", "'m@example.com'", "job", "new", "'2025-03-07'");
    const std::string sid = std::to_string(id);
    // An old stamp, written past the trigger that would renew it.
    server->exec("DROP TRIGGER update_orders_updated_at; "
                 "UPDATE orders SET updated_at = '2000-01-01 00:00:00' WHERE id = " + sid + "; "
                 "CREATE TRIGGER update_orders_updated_at AFTER UPDATE ON orders BEGIN "
                 "UPDATE orders SET updated_at = CURRENT_TIMESTAMP WHERE id = NEW.id; END;");
    ASSERT_EQ(col(id, "updated_at"), "2000-01-01 00:00:00");
    const std::string before = server->query(
        "SELECT customer_name || customer_phone || customer_email || job_description || due_date || created_by || "
        "created_at FROM orders WHERE id = " + sid);
    for (const char* status : {"wip", "completed", "wip", "new"}) {
        auto res = admin->post_form("/orders/" + sid + "/status", form({{"status", status}}));
        EXPECT_EQ(res.status, 303) << status;
        EXPECT_EQ(res.header("Location"), "/orders/" + sid);
        EXPECT_EQ(res.body, "");
        EXPECT_EQ(col(id, "status"), status);
    }
    EXPECT_NE(col(id, "updated_at"), "2000-01-01 00:00:00");
    EXPECT_EQ(server->query("SELECT customer_name || customer_phone || customer_email || job_description || due_date || "
                            "created_by || created_at FROM orders WHERE id = " + sid),
              before);
}

TEST_F(DailyLoop, StatusPostRefusesBadInputAndMissingOrders) {
    const auto id = insert("Stays", "NULL", "NULL", "job", "wip");
    const std::string path = "/orders/" + std::to_string(id) + "/status";
    struct Case {
        std::string body, content_type;
        int status;
        std::string answer;
    };
    const std::string form_type = "application/x-www-form-urlencoded";
    const Case cases[] = {
        {"status=done", form_type, 422,
         "Failed to deserialize form body: unknown variant `done`, expected one of `new`, `wip`, `completed`"},
        {"status=", form_type, 422,
         "Failed to deserialize form body: unknown variant ``, expected one of `new`, `wip`, `completed`"},
        {"status=WIP", form_type, 422,
         "Failed to deserialize form body: unknown variant `WIP`, expected one of `new`, `wip`, `completed`"},
        {"other=1", form_type, 422, "Failed to deserialize form body: missing field `status`"},
        {"status=new&status=wip", form_type, 422, "Failed to deserialize form body: duplicate field `status`"},
        {"status=new", "text/plain", 415,
         "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
    };
    for (const auto& c : cases) {
        auto res = admin->post_form(path, c.body, c.content_type);
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_EQ(res.body, c.answer) << c.body;
        EXPECT_EQ(col(id, "status"), "wip") << c.body;
    }
    auto res = admin->post_form("/orders/999999/status", form({{"status", "completed"}}));
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "");
    res = admin->post_form("/orders/abc/status", form({{"status", "completed"}}));
    EXPECT_EQ(res.status, 400);
    EXPECT_TRUE(res.body.starts_with("Invalid URL: ")) << res.body;
    // Without a session: the guard's answer.
    HttpClient anonymous = server->client();
    res = anonymous.post_form(path, form({{"status", "completed"}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
    EXPECT_EQ(col(id, "status"), "wip");
}

TEST_F(DailyLoop, NewOrderCanStartInAnyStatusWhileAPostedStatusStaysIgnored) {
    struct Case {
        std::string body;
        std::string status;
    };
    const Case cases[] = {
        {form({{"customer_name", "a"}, {"job_description", "j"}}), "new"},
        {form({{"customer_name", "b"}, {"job_description", "j"}, {"status", "completed"}}), "new"},
        {form({{"customer_name", "c"}, {"job_description", "j"}, {"initial_status", "wip"}}), "wip"},
        {form({{"customer_name", "d"}, {"job_description", "j"}, {"initial_status", "completed"}}), "completed"},
        {form({{"customer_name", "e"}, {"job_description", "j"}, {"initial_status", "new"}}), "new"},
    };
    for (const auto& c : cases) {
        auto res = admin->post_form("/orders", c.body);
        ASSERT_EQ(res.status, 303) << c.body;
        const auto id = std::stoll(res.header("Location").substr(8));
        EXPECT_EQ(col(id, "status"), c.status) << c.body;
    }
    const std::string before = server->query("SELECT count(*) FROM orders");
    auto res = admin->post_form("/orders", form({{"customer_name", "x"}, {"job_description", "j"}, {"initial_status", "done"}}));
    EXPECT_EQ(res.status, 422);
    EXPECT_EQ(res.body, "Failed to deserialize form body: unknown variant `done`, expected one of `new`, `wip`, `completed`");
    EXPECT_EQ(server->query("SELECT count(*) FROM orders"), before);
}

// ---------------------------------------------------------------------------
// Job sheet and stylesheet

TEST_F(DailyLoop, JobSheetShowsTheOrderForTheCounter) {
    const auto id = insert("Sheet & Co", "'+44 1'", "'s@example.com'", "Fix <it>", "wip", "'2030-01-02'",
                           "2025-03-07 14:05:09");
    const std::string sid = std::to_string(id);
    server->exec("INSERT INTO attachments (order_id, filename, original_name, uploaded_by) VALUES (" + sid +
                 ", 'abc.jpg', 'front photo.jpg', " + std::to_string(admin_id) + ")");
    auto res = admin->get("/orders/" + sid + "/print");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
    const std::string page = squash(res.body);
    for (const std::string& part : {
             "<title>Job sheet #" + sid + " \xE2\x80\x94 Tarnwick</title>",
             std::string("<div class=\"tw-shop\">Tarnwick</div>"),
             "<div class=\"tw-number\">#" + sid + "</div>",
             std::string("<dt>Name</dt><dd>Sheet &amp; Co</dd><dt>Phone</dt><dd>+44 1</dd>"
                         "<dt>E-mail</dt><dd>s@example.com</dd>"),
             std::string("<dt>Status</dt><dd>In Progress</dd><dt>Due</dt><dd>2030-01-02</dd>"
                         "<dt>Created</dt><dd>2025-03-07 14:05:09 UTC</dd><dt>Created by</dt><dd>Admin</dd>"),
             std::string("<p class=\"tw-description\">Fix &lt;it&gt;</p>"),
             std::string("<ul><li>front photo.jpg</li></ul>"),
             std::string("<div>Received by</div><div>Customer signature</div>"),
             "<footer>Printed " + tarnwick::util::format_date(tarnwick::util::local_today()),
         }) {
        EXPECT_TRUE(contains(page, part)) << part;
    }
    EXPECT_FALSE(contains(page, "<nav"));
    // The detail page links to it.
    EXPECT_TRUE(contains(admin->get("/orders/" + sid).body, "<a href=\"/orders/" + sid + "/print\""));

    EXPECT_EQ(admin->get("/orders/999999/print").status, 404);
    EXPECT_EQ(admin->get("/orders/999999/print").body, "");
    EXPECT_EQ(admin->get("/orders/x/print").status, 400);
    res = server->client().get("/orders/" + sid + "/print");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
}

TEST_F(DailyLoop, StylesheetIsPublicAndCachedForGood) {
    HttpClient anonymous = server->client();
    auto res = anonymous.get(std::string(tarnwick::templates::app_stylesheet_href()));
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(res.header("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(res.body, tarnwick::templates::app_stylesheet());
    EXPECT_FALSE(res.has_header("Set-Cookie"));
    EXPECT_EQ(anonymous.get("/assets/tarnwick.css").status, 200);
    EXPECT_EQ(anonymous.get("/assets/other.css").status, 404);
    EXPECT_EQ(anonymous.head("/assets/tarnwick.css").body, "");
    // Every framed page links exactly this version.
    const std::string link = "<link rel=\"stylesheet\" href=\"" + std::string(tarnwick::templates::app_stylesheet_href()) + "\">";
    for (const char* page : {"/", "/orders/new", "/admin/users", "/admin/users/new"}) {
        EXPECT_EQ(count(admin->get(page).body, link), 1u) << page;
    }
}
