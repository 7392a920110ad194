// The order pages over HTTP against the real server: saving through the
// form (what reaches the database), the list order and filter, the form and
// detail pages, deletion, the form rejections, and hostile texts end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/html_text.hpp"
#include "support/server_suite.hpp"

using namespace tarnwick::testing;

namespace {

// The ids of the list's rows, top to bottom.
std::vector<std::int64_t> listed_ids(const std::string& page) {
    static const std::regex cell(R"re(<td><a href="/orders/(\d+)">(\d+)</a></td>)re");
    std::vector<std::int64_t> ids;
    for (std::sregex_iterator it(page.begin(), page.end(), cell), end; it != end; ++it) {
        EXPECT_EQ((*it)[1], (*it)[2]);
        ids.push_back(std::stoll((*it)[1]));
    }
    return ids;
}

// The one bold filter link's text, or "" / "several".
std::string bold_filter(const std::string& page) {
    static const std::regex bold(R"(<a href="[^"]*" style="font-weight:bold">([^<]*)</a>)");
    std::string found;
    int n = 0;
    for (std::sregex_iterator it(page.begin(), page.end(), bold), end; it != end; ++it, ++n) found = (*it)[1];
    return n > 1 ? "several" : found;
}

}  // namespace

class OrderPages : public SignedInSuite<OrderPages> {
protected:
    // Posts the order form and returns the id the redirect names.
    static std::int64_t create(const std::string& body) {
        auto res = admin->post_form("/orders", body);
        EXPECT_EQ(res.status, 303) << res.body;
        const std::string location = res.header("Location");
        EXPECT_TRUE(location.starts_with("/orders/")) << location;
        return location.starts_with("/orders/") ? std::stoll(location.substr(8)) : 0;
    }
    static std::int64_t create_simple(const std::string& name) {
        return create(form({{"customer_name", name}, {"job_description", "job"}}));
    }
    static std::string col(std::int64_t id, const std::string& column) {
        return server->query("SELECT " + column + " FROM orders WHERE id = " + std::to_string(id));
    }
    // A row written directly, for values the form cannot produce.
    static std::int64_t insert(const std::string& status, const std::string& due_sql, const std::string& created_at,
                               const std::string& name = "x") {
        server->exec("INSERT INTO orders (customer_name, job_description, due_date, status, created_by, created_at) "
                     "VALUES ('" + name + "', 'job', " + due_sql + ", '" + status + "', " + std::to_string(admin_id) +
                     ", '" + created_at + "')");
        return std::stoll(server->query("SELECT max(id) FROM orders"));
    }
};

// ---------------------------------------------------------------------------
// Saving

TEST_F(OrderPages, CreateMapsTheFormAndRedirectsToTheNewOrder) {
    auto res = admin->post_form("/orders", form({{"customer_name", "Ada"},
                                                 {"customer_phone", ""},
                                                 {"customer_email", ""},
                                                 {"job_description", "Shelf"},
                                                 {"due_date", "2025-03-07"},
                                                 {"status", "completed"},
                                                 {"unrelated", "ignored"}}));
    ASSERT_EQ(res.status, 303);
    EXPECT_EQ(res.body, "");
    const std::string newest = server->query("SELECT max(id) FROM orders");
    EXPECT_EQ(res.header("Location"), "/orders/" + newest);
    std::int64_t id = std::stoll(newest);
    EXPECT_EQ(col(id, "customer_phone"), "NULL");
    EXPECT_EQ(col(id, "customer_email"), "NULL");
    EXPECT_EQ(col(id, "status"), "new") << "a posted status is ignored on create";
    EXPECT_EQ(col(id, "due_date"), "2025-03-07");
    EXPECT_EQ(col(id, "created_by"), std::to_string(admin_id));

    // Absent optional fields are the same as empty ones.
    id = create(form({{"customer_name", "Bo"}, {"job_description", "Desk"}}));
    EXPECT_EQ(col(id, "customer_phone"), "NULL");
    EXPECT_EQ(col(id, "customer_email"), "NULL");
    EXPECT_EQ(col(id, "due_date"), "NULL");

    // Only-blank values are values: stored as posted, not trimmed.
    id = create(form({{"customer_name", "   "}, {"customer_phone", " "}, {"job_description", " x "}}));
    EXPECT_EQ(col(id, "customer_name"), "   ");
    EXPECT_EQ(col(id, "customer_phone"), " ");
    EXPECT_EQ(col(id, "job_description"), " x ");
}

TEST_F(OrderPages, DueDatesAreStoredOnlyWhenTheyAreRealFourDigitYearDates) {
    struct Case {
        const char* posted;
        const char* stored;
    };
    const Case cases[] = {
        {"2025-03-07", "2025-03-07"}, {"2024-02-29", "2024-02-29"}, {"0001-01-01", "0001-01-01"},
        {"9999-12-31", "9999-12-31"}, {"2025-13-40", "NULL"},       {"2025-02-29", "NULL"},
        {"20255-01-01", "NULL"},      {"202501-01-01", "NULL"},     {"0000-01-01", "NULL"},
        {"2025-04-31", "NULL"},       {"+2025-01-01", "NULL"},      {"2025-03-07 ", "NULL"},
        {"2025/03/07", "NULL"},       {"tomorrow", "NULL"},         {"", "NULL"},
    };
    const std::int64_t for_update = create_simple("dates");
    for (const auto& c : cases) {
        auto id = create(form({{"customer_name", "d"}, {"job_description", "j"}, {"due_date", c.posted}}));
        EXPECT_EQ(col(id, "due_date"), c.stored) << "create " << c.posted;

        auto res = admin->post_form("/orders/" + std::to_string(for_update) + "/update",
                                    form({{"customer_name", "d"}, {"job_description", "j"}, {"due_date", c.posted}}));
        EXPECT_EQ(res.status, 303) << c.posted;
        EXPECT_EQ(col(for_update, "due_date"), c.stored) << "update " << c.posted;
    }
}

TEST_F(OrderPages, UpdateSavesAllFieldsAndDefaultsTheStatusToNew) {
    const std::int64_t id = create(form({{"customer_name", "Old"},
                                         {"customer_phone", "111"},
                                         {"customer_email", "old@example.com"},
                                         {"job_description", "old job"},
                                         {"due_date", "2025-01-01"}}));
    server->exec("UPDATE orders SET status = 'wip' WHERE id = " + std::to_string(id));

    auto res = admin->post_form("/orders/" + std::to_string(id) + "/update",
                                form({{"customer_name", "New"},
                                      {"customer_phone", ""},
                                      {"customer_email", "new@example.com"},
                                      {"job_description", "new job"},
                                      {"due_date", "2026-02-03"}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/orders/" + std::to_string(id));
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(col(id, "customer_name"), "New");
    EXPECT_EQ(col(id, "customer_phone"), "NULL");
    EXPECT_EQ(col(id, "customer_email"), "new@example.com");
    EXPECT_EQ(col(id, "job_description"), "new job");
    EXPECT_EQ(col(id, "due_date"), "2026-02-03");
    EXPECT_EQ(col(id, "status"), "new") << "no status field means new";

    for (const char* status : {"completed", "wip", "new"}) {
        res = admin->post_form("/orders/" + std::to_string(id) + "/update",
                               form({{"customer_name", "New"}, {"job_description", "j"}, {"status", status}}));
        EXPECT_EQ(res.status, 303);
        EXPECT_EQ(col(id, "status"), status);
    }
}

TEST_F(OrderPages, UpdateRefusedByTheDatabaseShowsTheStoredOrderInEditMode) {
    const std::int64_t id = create(form({{"customer_name", "Stored Name"},
                                         {"customer_phone", "555"},
                                         {"job_description", "stored job"},
                                         {"due_date", "2025-05-06"}}));
    server->exec("UPDATE orders SET status = 'wip' WHERE id = " + std::to_string(id));
    const std::string sid = std::to_string(id);

    // The long one is past any short-string buffer, so a copy freed twice shows.
    for (const char* bad : {"done", "", "WIP", "completed but not quite, a long status text"}) {
        auto res = admin->post_form("/orders/" + sid + "/update",
                                    form({{"customer_name", "Posted Name"},
                                          {"customer_phone", "999"},
                                          {"job_description", "posted job"},
                                          {"status", bad}}));
        ASSERT_EQ(res.status, 200) << bad;
        EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
        const std::string page = squash(res.body);
        EXPECT_TRUE(contains(page, "<p style=\"color:var(--pico-del-color)\">Failed to update order. Please try "
                                   "again.</p>"))
            << bad;
        EXPECT_TRUE(contains(page, "<form method=\"post\" action=\"/orders/" + sid + "/update\">"));
        EXPECT_TRUE(contains(page, "<h2>Edit Order #" + sid + "</h2>"));
        EXPECT_TRUE(contains(page, "value=\"Stored Name\""));
        EXPECT_TRUE(contains(page, "value=\"555\""));
        EXPECT_TRUE(contains(page, "value=\"2025-05-06\""));
        EXPECT_TRUE(contains(page, ">stored job</textarea>"));
        EXPECT_TRUE(contains(page, "<option value=\"wip\" selected>In Progress</option>"));
        EXPECT_FALSE(contains(page, "Posted Name"));
        EXPECT_FALSE(contains(page, "posted job"));
        EXPECT_EQ(col(id, "customer_name"), "Stored Name");
        EXPECT_EQ(col(id, "status"), "wip");
    }
}

TEST_F(OrderPages, MissingOrdersRedirectOnUpdateAnd404OnPages) {
    const std::string before = server->query("SELECT count(*) FROM orders");
    auto res = admin->post_form("/orders/999999/update",
                                form({{"customer_name", "Ghost"}, {"job_description", "j"}, {"status", "done"}}));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/orders/999999");
    EXPECT_EQ(server->query("SELECT count(*) FROM orders"), before);

    for (const char* path : {"/orders/999999", "/orders/999999/edit", "/orders/-1", "/orders/0/edit"}) {
        res = admin->get(path);
        EXPECT_EQ(res.status, 404) << path;
        EXPECT_EQ(res.body, "") << path;
    }
}

TEST_F(OrderPages, DatabaseFailuresGiveTheFixedAnswers) {
    // A row whose due date cannot be read fails every statement that reads it.
    const std::int64_t broken = insert("new", "'soon'", "2025-01-01 00:00:00");
    const std::string sid = std::to_string(broken);
    create_simple("readable");

    auto res = admin->get("/");
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(contains(squash(res.body), "<p>No orders yet. <a href=\"/orders/new\">Create the first one.</a></p>"));
    EXPECT_FALSE(contains(res.body, "<table>"));
    EXPECT_EQ(admin->get("/orders/" + sid).status, 404);
    EXPECT_EQ(admin->get("/orders/" + sid + "/edit").status, 404);

    // The update fails on the check, the lookup after it fails too: create mode.
    res = admin->post_form("/orders/" + sid + "/update",
                           form({{"customer_name", "n"}, {"job_description", "j"}, {"status", "done"}}));
    EXPECT_EQ(res.status, 200);
    std::string page = squash(res.body);
    EXPECT_TRUE(contains(page, "Failed to update order. Please try again."));
    EXPECT_TRUE(contains(page, "<form method=\"post\" action=\"/orders\">"));
    EXPECT_TRUE(contains(page, "<title>New Order \xE2\x80\x94 Tarnwick</title>"));
    server->exec("DELETE FROM orders WHERE id = " + sid);

    // An insert the database refuses: the empty create form with the message.
    server->exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON orders WHEN NEW.customer_name = 'refuse' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::string before = server->query("SELECT count(*) FROM orders");
    res = admin->post_form("/orders", form({{"customer_name", "refuse"}, {"job_description", "kept?"}}));
    server->exec("DROP TRIGGER refuse_insert");
    EXPECT_EQ(res.status, 200);
    page = squash(res.body);
    EXPECT_TRUE(contains(page, "<p style=\"color:var(--pico-del-color)\">Failed to create order. Please try again.</p>"));
    EXPECT_TRUE(contains(page, "<form method=\"post\" action=\"/orders\">"));
    EXPECT_FALSE(contains(page, "kept?"));
    EXPECT_EQ(server->query("SELECT count(*) FROM orders"), before);

    // Attachments that cannot be read: the page shows none.
    const std::int64_t id = create_simple("with unreadable attachment");
    server->exec("INSERT INTO attachments (order_id, filename, original_name, uploaded_by, uploaded_at) VALUES (" +
                 std::to_string(id) + ", 'f.txt', 'f.txt', " + std::to_string(admin_id) + ", 'not a time')");
    res = admin->get("/orders/" + std::to_string(id));
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(contains(squash(res.body), "<p style=\"color:var(--pico-muted-color)\">No attachments yet.</p>"));
    EXPECT_FALSE(contains(res.body, "/uploads/f.txt"));
}

// ---------------------------------------------------------------------------
// List

TEST_F(OrderPages, ListShowsOpenWorkFirstAndFiltersByStatus) {
    server->exec("DELETE FROM orders");
    auto res = admin->get("/");
    ASSERT_EQ(res.status, 200);
    std::string page = squash(res.body);
    EXPECT_EQ(bold_filter(page), "All");
    EXPECT_TRUE(contains(page, "<p>No orders yet. <a href=\"/orders/new\">Create the first one.</a></p>"));
    EXPECT_FALSE(contains(page, "<table>"));

    const auto completed_tomorrow = insert("completed", "'2025-03-08'", "2025-03-01 10:00:00");
    const auto new_undated_old = insert("new", "NULL", "2025-03-01 09:00:00");
    const auto wip_next_week = insert("wip", "'2025-03-14'", "2025-03-01 11:00:00");
    const auto new_today = insert("new", "'2025-03-07'", "2025-03-01 08:00:00");
    const auto new_undated_newer = insert("new", "NULL", "2025-03-02 09:00:00");
    const auto wip_tomorrow = insert("wip", "'2025-03-08'", "2025-02-01 00:00:00");

    struct Case {
        std::string target;
        std::vector<std::int64_t> ids;
        std::string bold;
    };
    const std::vector<std::int64_t> all = {new_today,     new_undated_newer, new_undated_old,
                                           wip_tomorrow,  wip_next_week,     completed_tomorrow};
    const Case cases[] = {
        {"/", all, "All"},
        {"/?status=new", {new_today, new_undated_newer, new_undated_old}, "New"},
        {"/?status=wip", {wip_tomorrow, wip_next_week}, "In Progress"},
        {"/?status=completed", {completed_tomorrow}, "Completed"},
        // Any other value, the empty one included, lists everything.
        {"/?status=", all, "All"},
        {"/?status", all, "All"},
        {"/?status=bogus", all, "All"},
        {"/?status=WIP", all, "All"},
        {"/?status=new%20", all, "All"},
        {"/?other=wip", all, "All"},
        {"/?status=%FF", all, "All"},
        {"/?x=1&status=w%69p", {wip_tomorrow, wip_next_week}, "In Progress"},
    };
    for (const auto& c : cases) {
        res = admin->get(c.target);
        ASSERT_EQ(res.status, 200) << c.target;
        EXPECT_EQ(listed_ids(res.body), c.ids) << c.target;
        EXPECT_EQ(bold_filter(res.body), c.bold) << c.target;
        EXPECT_FALSE(contains(res.body, "No orders yet.")) << c.target;
    }

    // The filter value is compared, never written into the page.
    res = admin->get("/?status=%3Cem%3Eneedle");
    EXPECT_EQ(res.status, 200);
    EXPECT_FALSE(contains(res.body, "needle"));

    server->exec("DELETE FROM orders WHERE status = 'completed'");
    res = admin->get("/?status=completed");
    page = squash(res.body);
    EXPECT_EQ(bold_filter(page), "Completed");
    EXPECT_TRUE(contains(page, "<p>No orders yet. <a href=\"/orders/new\">Create the first one.</a></p>"));
    EXPECT_FALSE(contains(page, "<table>"));
}

TEST_F(OrderPages, ListCellsLinkAndMarkEachOrder) {
    server->exec("DELETE FROM orders WHERE id = 7");
    server->exec("INSERT INTO orders (id, customer_name, customer_phone, job_description, status, created_by) "
                 "VALUES (7, 'Seven', '+44 20 7946', 'two\nlines', 'wip', " + std::to_string(admin_id) + ")");
    const std::int64_t plain = insert("completed", "'2025-03-07'", "2025-01-01 00:00:00", "Plain");

    auto res = admin->get("/");
    ASSERT_EQ(res.status, 200);
    const std::string page = squash(res.body);
    EXPECT_TRUE(contains(page, "<tr><th>#</th><th>Customer</th><th>Description</th><th>Due</th><th>Status</th>"
                               "<th></th></tr>"));
    EXPECT_EQ(slice(page, "<tr><td><a href=\"/orders/7\">", "</tr>"),
              "<tr><td><a href=\"/orders/7\">7</a></td>"
              "<td>Seven<br><small style=\"color:var(--pico-muted-color)\"><a href=\"tel:+44 20 7946\">+44 20 7946</a>"
              "</small></td>"
              "<td>two\nlines</td>"
              "<td><span style=\"color:var(--pico-muted-color)\">\xE2\x80\x94</span></td>"
              "<td><span class=\"status-wip\">In Progress</span></td>"
              "<td><a href=\"/orders/7/edit\">Edit</a></td></tr>");
    const std::string p = std::to_string(plain);
    EXPECT_EQ(slice(page, "<tr><td><a href=\"/orders/" + p + "\">", "</tr>"),
              "<tr><td><a href=\"/orders/" + p + "\">" + p + "</a></td>"
              "<td>Plain</td><td>job</td><td>2025-03-07</td>"
              "<td><span class=\"status-completed\">Completed</span></td>"
              "<td><a href=\"/orders/" + p + "/edit\">Edit</a></td></tr>");
    EXPECT_EQ(count(page, "<span class=\"status-"), count(page, "/edit\">Edit</a>"));
}

// ---------------------------------------------------------------------------
// Form pages

TEST_F(OrderPages, CreateFormIsEmptyAndHasNoStatus) {
    auto res = admin->get("/orders/new");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
    const std::string page = squash(res.body);
    EXPECT_TRUE(contains(page, "<title>New Order \xE2\x80\x94 Tarnwick</title>"));
    EXPECT_TRUE(contains(page, "<h2>New Order</h2>"));
    EXPECT_TRUE(contains(page, "<form method=\"post\" action=\"/orders\">"));
    for (const char* input : {"<input type=\"text\" name=\"customer_name\" required value=\"\">",
                              "<input type=\"date\" name=\"due_date\" value=\"\">",
                              "<input type=\"tel\" name=\"customer_phone\" value=\"\">",
                              "<input type=\"email\" name=\"customer_email\" value=\"\">",
                              "<textarea name=\"job_description\" rows=\"4\" required></textarea>",
                              "<button type=\"submit\">Create Order</button>",
                              "<a href=\"/\" role=\"button\" class=\"outline\">Cancel</a>"}) {
        EXPECT_TRUE(contains(page, input)) << input;
    }
    // No `status` control; the first status has a field of its own.
    EXPECT_FALSE(contains(page, "<select name=\"status\""));
    EXPECT_TRUE(contains(page, "<select name=\"initial_status\"><option value=\"new\" selected>New</option>"));
    EXPECT_FALSE(contains(page, "color:var(--pico-del-color)"));
}

TEST_F(OrderPages, EditFormShowsTheStoredOrder) {
    const std::int64_t id = create(form({{"customer_name", "Edna"},
                                         {"customer_phone", "0123"},
                                         {"customer_email", "edna@example.com"},
                                         {"job_description", "first\nsecond"},
                                         {"due_date", "2025-11-30"}}));
    const std::string sid = std::to_string(id);
    struct Case {
        const char* status;
        const char* selected;
    };
    for (const Case& c : {Case{"new", "<option value=\"new\" selected>New</option>"},
                          Case{"wip", "<option value=\"wip\" selected>In Progress</option>"},
                          Case{"completed", "<option value=\"completed\" selected>Completed</option>"}}) {
        server->exec("UPDATE orders SET status = '" + std::string(c.status) + "' WHERE id = " + sid);
        auto res = admin->get("/orders/" + sid + "/edit");
        ASSERT_EQ(res.status, 200);
        const std::string page = squash(res.body);
        EXPECT_EQ(count(page, " selected"), 1u) << c.status;
        EXPECT_TRUE(contains(page, c.selected)) << c.status;
        EXPECT_TRUE(contains(page, "<title>Edit Order \xE2\x80\x94 Tarnwick</title>"));
        EXPECT_TRUE(contains(page, "<h2>Edit Order #" + sid + "</h2>"));
        EXPECT_TRUE(contains(page, "<form method=\"post\" action=\"/orders/" + sid + "/update\">"));
        EXPECT_TRUE(contains(page, "<input type=\"text\" name=\"customer_name\" required value=\"Edna\">"));
        EXPECT_TRUE(contains(page, "<input type=\"date\" name=\"due_date\" value=\"2025-11-30\">"));
        EXPECT_TRUE(contains(page, "<input type=\"tel\" name=\"customer_phone\" value=\"0123\">"));
        EXPECT_TRUE(contains(page, "<input type=\"email\" name=\"customer_email\" value=\"edna@example.com\">"));
        EXPECT_TRUE(contains(page, "<textarea name=\"job_description\" rows=\"4\" required>first\nsecond</textarea>"));
        EXPECT_TRUE(contains(page, "<button type=\"submit\">Save Changes</button>"));
        EXPECT_TRUE(contains(page, "<a href=\"/orders/" + sid + "\" role=\"button\" class=\"outline\">Cancel</a>"));
        EXPECT_TRUE(contains(page, "<option value=\"new\"") && contains(page, "<option value=\"wip\"") &&
                    contains(page, "<option value=\"completed\""));
    }

    // Absent values are empty attributes in edit mode too.
    const std::int64_t bare = create_simple("Bare");
    auto page = squash(admin->get("/orders/" + std::to_string(bare) + "/edit").body);
    EXPECT_TRUE(contains(page, "<input type=\"date\" name=\"due_date\" value=\"\">"));
    EXPECT_TRUE(contains(page, "<input type=\"tel\" name=\"customer_phone\" value=\"\">"));
    EXPECT_TRUE(contains(page, "<input type=\"email\" name=\"customer_email\" value=\"\">"));
}

// ---------------------------------------------------------------------------
// Detail page

TEST_F(OrderPages, DetailPageShowsContactsDatesAndDescription) {
    const std::int64_t id = create(form({{"customer_name", "Carla"},
                                         {"customer_phone", "+1 555 0100"},
                                         {"customer_email", "carla@example.com"},
                                         {"job_description", "line one\nline <two>"},
                                         {"due_date", "2025-03-07"}}));
    const std::string sid = std::to_string(id);
    server->exec("UPDATE orders SET status = 'wip', created_at = '2025-03-07 14:05:09' WHERE id = " + sid);

    auto res = admin->get("/orders/" + sid);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
    std::string page = squash(res.body);
    EXPECT_TRUE(contains(page, "<title>Order #" + sid + " \xE2\x80\x94 Tarnwick</title>"));
    for (const std::string& part : {
             "<h2 style=\"margin:0\">Order #" + sid + "</h2>",
             std::string("<span class=\"status-wip\">In Progress</span>"),
             "<a href=\"/orders/" + sid + "/edit\" role=\"button\" class=\"outline\">Edit</a>",
             std::string("<strong>Customer</strong><p style=\"margin:0.25rem 0\">Carla</p>"
                         "<p style=\"margin:0.25rem 0\"><a href=\"tel:+1 555 0100\">+1 555 0100</a></p>"
                         "<p style=\"margin:0.25rem 0\"><a href=\"mailto:carla@example.com\">carla@example.com</a></p>"
                         "</div>"),
             // Past due and not completed: the lateness mark follows the date.
             std::string("<strong>Due Date</strong><p style=\"margin:0.25rem 0\">2025-03-07 "
                         "<span class=\"tw-mark tw-late\">overdue "),
             std::string("<strong>Created</strong><p style=\"margin:0.25rem 0\">2025-03-07 14:05:09</p>"),
             std::string("<strong>Job Description</strong><p style=\"white-space: pre-wrap\">line one\nline "
                         "&lt;two&gt;</p>"),
             std::string("<h3>Attachments</h3><p style=\"color:var(--pico-muted-color)\">No attachments yet.</p>"),
             "<form method=\"post\" action=\"/orders/" + sid +
                 "/attachments\" enctype=\"multipart/form-data\" style=\"display:flex; gap:0.5rem; "
                 "align-items:flex-end; margin-top:0.5rem\">"
                 "<label style=\"flex:1; margin:0\"><span>Add files <small>(max 2 MB in total)</small> <small class=\"tw-hint\">Large photos take a while to send over mobile data.</small></span>"
                 "<input type=\"file\" name=\"file\" multiple accept=\"image/*,application/pdf,*/*\" style=\"margin:0\"></label>"
                 "<button type=\"submit\" style=\"width:auto\">Upload</button></form>",
             "<a href=\"/?status=open\">&larr; Back to orders</a>"
             "<form method=\"post\" action=\"/orders/" + sid +
                 "/delete\" onsubmit=\"return confirm('Delete this order?')\" style=\"margin:0\">"
                 "<button type=\"submit\" class=\"outline danger\">Delete Order</button></form>",
         }) {
        EXPECT_TRUE(contains(page, part)) << part;
    }
    EXPECT_FALSE(contains(page, "<ul style=\"padding-left:0"));

    // A stored fraction of a second is shown; the database's own stamps have none.
    server->exec("UPDATE orders SET created_at = '2025-03-07 14:05:09.5' WHERE id = " + sid);
    page = squash(admin->get("/orders/" + sid).body);
    EXPECT_TRUE(contains(page, "<strong>Created</strong><p style=\"margin:0.25rem 0\">2025-03-07 14:05:09.500</p>"));

    // Nothing optional: only the name on the left, "Not set" on the right.
    const std::int64_t bare = create_simple("Bare Customer");
    page = squash(admin->get("/orders/" + std::to_string(bare)).body);
    EXPECT_TRUE(contains(page, "<strong>Customer</strong><p style=\"margin:0.25rem 0\">Bare Customer</p></div>"));
    EXPECT_TRUE(contains(page, "<strong>Due Date</strong><p style=\"margin:0.25rem 0\">Not set</p>"));
    EXPECT_TRUE(contains(page, "<span class=\"status-new\">New</span>"));
    EXPECT_FALSE(contains(page, "tel:"));
    EXPECT_FALSE(contains(page, "mailto:"));
}

TEST_F(OrderPages, DetailPageListsAttachmentsOldestFirst) {
    const std::int64_t id = create_simple("With files");
    const std::string sid = std::to_string(id);
    const std::string uid = std::to_string(admin_id);
    server->exec("INSERT INTO attachments (order_id, filename, original_name, uploaded_by, uploaded_at) VALUES (" +
                 sid + ", 'bbbb.pdf', 'report 1.pdf', " + uid + ", '2025-03-07 10:00:01'), (" + sid +
                 ", 'aaaa', 'O''Brien & <b>.txt', " + uid + ", '2025-03-07 10:00:00')");
    const std::string first = server->query("SELECT id FROM attachments WHERE filename = 'aaaa'");
    const std::string second = server->query("SELECT id FROM attachments WHERE filename = 'bbbb.pdf'");

    auto res = admin->get("/orders/" + sid);
    ASSERT_EQ(res.status, 200);
    const std::string page = squash(res.body);
    auto item = [&](const std::string& aid, const std::string& file, const std::string& shown) {
        return "<li style=\"display:flex; align-items:center; gap:1rem; margin-bottom:0.5rem\">"
               "<a href=\"/uploads/" + file + "\" target=\"_blank\">" + shown + "</a>"
               "<form method=\"post\" action=\"/orders/" + sid + "/attachments/" + aid +
               "/delete\" onsubmit=\"return confirm('Delete this attachment?')\" style=\"margin:0\">"
               "<button type=\"submit\" class=\"outline danger\" style=\"padding:0.1rem 0.5rem; font-size:0.8em\">"
               "Delete</button></form></li>";
    };
    EXPECT_TRUE(contains(page, "<h3>Attachments</h3><ul style=\"padding-left:0; list-style:none\">" +
                                   item(first, "aaaa", "O&#x27;Brien &amp; &lt;b&gt;.txt") +
                                   item(second, "bbbb.pdf", "report 1.pdf") + "</ul>"))
        << page;
    EXPECT_FALSE(contains(page, "No attachments yet."));
}

// ---------------------------------------------------------------------------
// Deletion

TEST_F(OrderPages, DeleteRemovesOrderAndAttachmentRowsButNoFiles) {
    const std::int64_t id = create_simple("Doomed");
    const std::int64_t other = create_simple("Survivor");
    const std::string sid = std::to_string(id);
    const std::string uid = std::to_string(admin_id);
    std::filesystem::create_directories(server->upload_dir());
    for (const char* name : {"keep-1.txt", "keep-2.bin"}) std::ofstream(server->upload_dir() / name) << name;
    server->exec("INSERT INTO attachments (order_id, filename, original_name, uploaded_by) VALUES (" + sid +
                 ", 'keep-1.txt', 'a.txt', " + uid + "), (" + sid + ", 'keep-2.bin', 'b.bin', " + uid + "), (" +
                 std::to_string(other) + ", 'other', 'c', " + uid + ")");

    auto res = admin->post_form("/orders/" + sid + "/delete", "");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/");
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(server->query("SELECT count(*) FROM orders WHERE id = " + sid), "0");
    EXPECT_EQ(server->query("SELECT count(*) FROM attachments WHERE order_id = " + sid), "0");
    EXPECT_EQ(server->query("SELECT count(*) FROM attachments WHERE order_id = " + std::to_string(other)), "1");
    EXPECT_TRUE(std::filesystem::exists(server->upload_dir() / "keep-1.txt"));
    EXPECT_TRUE(std::filesystem::exists(server->upload_dir() / "keep-2.bin"));
    EXPECT_EQ(admin->get("/orders/" + sid).status, 404);

    const std::string before = server->query("SELECT count(*) FROM orders");
    res = admin->post_form("/orders/999999/delete", "");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/");
    EXPECT_EQ(server->query("SELECT count(*) FROM orders"), before);
}

// ---------------------------------------------------------------------------
// Refused posts

TEST_F(OrderPages, MalformedOrderPostsAreRefusedAndStoreNothing) {
    const std::string target_id = std::to_string(create_simple("Untouched"));
    struct Case {
        std::string body;
        std::string content_type;
        int status;
        std::string message;
    };
    const std::string big = "customer_name=" + std::string(2097152, 'a') + "&job_description=j";
    const Case cases[] = {
        {"customer_name=a&job_description=b", "text/plain", 415,
         "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
        {"customer_name=a&job_description=b", "multipart/form-data; boundary=x", 415,
         "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
        {"customer_name=a&job_description=b", "", 415,
         "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
        {"", "application/x-www-form-urlencoded", 422,
         "Failed to deserialize form body: missing field `customer_name`"},
        {"job_description=b&status=new", "application/x-www-form-urlencoded", 422,
         "Failed to deserialize form body: missing field `customer_name`"},
        {"customer_name=a&customer_phone=1", "application/x-www-form-urlencoded", 422,
         "Failed to deserialize form body: missing field `job_description`"},
        {"customer_name=a&job_description=b&customer_name=c", "application/x-www-form-urlencoded", 422,
         "Failed to deserialize form body: duplicate field `customer_name`"},
        {"customer_name=a&job_description=b&status=new&status=wip", "application/x-www-form-urlencoded", 422,
         "Failed to deserialize form body: duplicate field `status`"},
        {"customer_name=a&job_description=b&due_date=&due_date=", "application/x-www-form-urlencoded", 422,
         "Failed to deserialize form body: duplicate field `due_date`"},
        {big, "application/x-www-form-urlencoded", 413, "Failed to buffer the request body: length limit exceeded"},
    };
    const std::string before = server->query("SELECT count(*) FROM orders");
    for (const auto& c : cases) {
        for (const std::string& target : {std::string("/orders"), "/orders/" + target_id + "/update"}) {
            auto res = admin->post_form(target, c.body, c.content_type);
            EXPECT_EQ(res.status, c.status) << target << " " << c.body.substr(0, 60);
            EXPECT_EQ(res.body, c.message) << target << " " << c.body.substr(0, 60);
        }
    }
    EXPECT_EQ(server->query("SELECT count(*) FROM orders"), before);
    EXPECT_EQ(col(std::stoll(target_id), "customer_name"), "Untouched");
}

// ---------------------------------------------------------------------------
// Hostile texts: stored verbatim, escaped on every page

TEST_F(OrderPages, HostileTextsAreStoredVerbatimAndEscapedEverywhere) {
    struct Text {
        std::string raw;
        std::string escaped;
    };
    const Text texts[] = {
        {"O'Brien & <Sons> \"Ltd\"", "O&#x27;Brien &amp; &lt;Sons&gt; &quot;Ltd&quot;"},
        {"'); DROP TABLE orders;--", "&#x27;); DROP TABLE orders;--"},
        {"\" onmouseover=\"alert(1)", "&quot; onmouseover=&quot;alert(1)"},
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;"},
        {"line1\r\nline2\n<b>bold</b>", "line1\r\nline2\n&lt;b&gt;bold&lt;/b&gt;"},
        {"Zoë Łódź 東京 😀 &amp; ü", "Zoë Łódź 東京 😀 &amp;amp; ü"},
    };
    // Each column gets its own prefix letter, so a value in the wrong place shows.
    const std::pair<const char*, const char*> columns[] = {
        {"customer_name", "N"}, {"customer_phone", "P"}, {"customer_email", "E"}, {"job_description", "D"}};
    for (const auto& t : texts) {
        auto valued = [&](const std::string& prefix) {
            return form({{"customer_name", "N" + prefix + t.raw},
                         {"customer_phone", "P" + prefix + t.raw},
                         {"customer_email", "E" + prefix + t.raw},
                         {"job_description", "D" + prefix + t.raw}});
        };
        const std::int64_t id = create(valued("c:"));
        for (const auto& [c, letter] : columns) EXPECT_EQ(col(id, c), letter + ("c:" + t.raw)) << c;
        // The update statement binds the same way.
        const std::string sid = std::to_string(id);
        ASSERT_EQ(admin->post_form("/orders/" + sid + "/update", valued("u:")).status, 303);
        for (const auto& [c, letter] : columns) EXPECT_EQ(col(id, c), letter + ("u:" + t.raw)) << c;

        const std::string list = admin->get("/").body;
        const std::string show = admin->get("/orders/" + sid).body;
        const std::string edit = admin->get("/orders/" + sid + "/edit").body;
        EXPECT_TRUE(contains(list, "Nu:" + t.escaped)) << t.raw;
        EXPECT_TRUE(contains(list, "Pu:" + t.escaped)) << t.raw;
        EXPECT_TRUE(contains(list, "Du:" + t.escaped)) << t.raw;
        EXPECT_TRUE(contains(show, ">Nu:" + t.escaped + "<")) << t.raw;
        EXPECT_TRUE(contains(show, "<a href=\"tel:Pu:" + t.escaped + "\">Pu:" + t.escaped + "</a>")) << t.raw;
        EXPECT_TRUE(contains(show, "<a href=\"mailto:Eu:" + t.escaped + "\">Eu:" + t.escaped + "</a>")) << t.raw;
        EXPECT_TRUE(contains(show, "<p style=\"white-space: pre-wrap\">Du:" + t.escaped + "</p>")) << t.raw;
        EXPECT_TRUE(contains(edit, "value=\"Nu:" + t.escaped + "\"")) << t.raw;
        EXPECT_TRUE(contains(edit, "value=\"Pu:" + t.escaped + "\"")) << t.raw;
        EXPECT_TRUE(contains(edit, "value=\"Eu:" + t.escaped + "\"")) << t.raw;
        EXPECT_TRUE(contains(edit, "required>Du:" + t.escaped + "</textarea>")) << t.raw;
        if (t.raw != t.escaped) {
            for (const auto* page : {&list, &show, &edit}) EXPECT_FALSE(contains(*page, t.raw)) << t.raw;
        }
    }
    EXPECT_NE(server->query("SELECT count(*) FROM orders"), "0");
}
