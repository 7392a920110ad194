// The frame and the pages of signed-in users. Whitespace between elements is
// free, so most checks compare against `squash(page)`, which drops the line
// breaks and indentation next to tags; every page also passes a structural
// check (balanced elements, only known entities, no stray quotes or brackets).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/html_text.hpp"
#include "support/page_frame.hpp"
#include "templates/admin.hpp"
#include "templates/layout.hpp"
#include "templates/orders.hpp"

namespace {

using namespace tarnwick;
using templates::admin::UserFormTemplate;
using templates::admin::UserListTemplate;
using templates::orders::FormTemplate;
using templates::orders::ListTemplate;
using templates::orders::PrintTemplate;
using templates::orders::ShowTemplate;

// --- helpers -------------------------------------------------------------------

using tarnwick::testing::between;
using tarnwick::testing::contains;
using tarnwick::testing::count;
using tarnwick::testing::framed_page;
using tarnwick::testing::squash;

::testing::AssertionResult well_formed(std::string_view html) {
    static const std::vector<std::string_view> kVoid = {"meta", "link", "input", "br", "hr", "img"};
    static const std::vector<std::string_view> kEntities = {"&amp;", "&lt;", "&gt;", "&quot;",
                                                            "&#x27;", "&nbsp;", "&larr;"};
    constexpr std::string_view kDoctype = "<!DOCTYPE html>";
    if (!html.starts_with(kDoctype)) return ::testing::AssertionFailure() << "no doctype";
    std::vector<std::string> open;
    for (std::size_t i = kDoctype.size(); i < html.size(); ++i) {
        const char c = html[i];
        if (c == '<') {
            const auto end = html.find('>', i);
            if (end == std::string_view::npos) return ::testing::AssertionFailure() << "unclosed tag at " << i;
            const std::string_view tag = html.substr(i + 1, end - i - 1);
            if (tag.find('<') != std::string_view::npos)
                return ::testing::AssertionFailure() << "'<' inside tag: " << tag;
            if (std::count(tag.begin(), tag.end(), '"') % 2 != 0)
                return ::testing::AssertionFailure() << "unbalanced quotes in tag: " << tag;
            if (tag.starts_with('/')) {
                const std::string name(tag.substr(1));
                if (open.empty() || open.back() != name)
                    return ::testing::AssertionFailure()
                           << "</" << name << "> closes <" << (open.empty() ? "nothing" : open.back()) << ">";
                open.pop_back();
            } else {
                const std::string name(tag.substr(0, tag.find(' ')));
                if (std::find(kVoid.begin(), kVoid.end(), name) == kVoid.end()) open.push_back(name);
            }
            i = end;
        } else if (c == '&') {
            const auto rest = html.substr(i);
            if (std::none_of(kEntities.begin(), kEntities.end(), [&](auto e) { return rest.starts_with(e); }))
                return ::testing::AssertionFailure() << "bare '&' at: " << rest.substr(0, 20);
        } else if (c == '>' || c == '"' || c == '\'') {
            return ::testing::AssertionFailure() << "raw " << c << " in text at: " << html.substr(i, 20);
        }
    }
    if (!open.empty()) return ::testing::AssertionFailure() << "<" << open.back() << "> never closed";
    return ::testing::AssertionSuccess();
}

// A value that breaks every context it is not escaped for.
constexpr std::string_view kHostile = "<i>x</i> & \"q\" 'a'";
constexpr std::string_view kHostileHtml = "&lt;i&gt;x&lt;/i&gt; &amp; &quot;q&quot; &#x27;a&#x27;";

User make_user(std::int64_t id, std::string name, std::string role) {
    User u;
    u.id = id;
    u.email = "user" + std::to_string(id) + "@example.com";
    u.name = std::move(name);
    u.password_hash = "$argon2id$never-shown";
    u.role = std::move(role);
    u.created_at = {{2024, 3, 5}, 14, 7, 9, 0};
    return u;
}

User admin() { return make_user(1, "Ada Admin", "admin"); }
User staff() { return make_user(2, "Sam Staff", "user"); }

Order make_order(std::int64_t id, std::string status) {
    Order o;
    o.id = id;
    o.customer_name = "Ann Customer";
    o.job_description = "Repair the gate";
    o.status = std::move(status);
    o.created_by = 1;
    o.created_at = {{2025, 3, 7}, 14, 5, 9, 0};
    o.updated_at = o.created_at;
    return o;
}

Order full_order() {
    Order o = make_order(42, "wip");
    o.customer_phone = "+44 20 7946 0000";
    o.customer_email = "ann@example.com";
    o.due_date = util::Date{2025, 3, 7};
    return o;
}

// --- the frame -------------------------------------------------------------------

TEST(Frame, HeadHasTitleStylesheetAndTheSixRules) {
    const std::string page = framed_page("Orders", admin(), templates::Html{});
    ASSERT_TRUE(well_formed(page));
    const std::string s = squash(page);
    EXPECT_TRUE(s.starts_with(
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"UTF-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
        "<title>Orders \xE2\x80\x94 Tarnwick</title>"
        "<link rel=\"stylesheet\" href=\"https://cdn.jsdelivr.net/npm/@picocss/pico@2.0.6/css/pico.min.css\" "
        "integrity=\"sha384-7P0NVe9LPDbUCAF+fH2R8Egwz1uqNH83Ns/bfJY0fN2XCDBMUI2S9gGzIOIRBKsA\" "
        "crossorigin=\"anonymous\"><style>"))
        << s.substr(0, 600);

    std::vector<std::string> rules;
    const std::string style = between(page, "<style>", "</style>");
    for (std::size_t at = 0; at < style.size();) {
        auto nl = style.find('\n', at);
        if (nl == std::string::npos) nl = style.size();
        std::string line = style.substr(at, nl - at);
        line.erase(0, line.find_first_not_of(' '));
        if (!line.empty()) rules.push_back(line);
        at = nl + 1;
    }
    EXPECT_EQ(rules, (std::vector<std::string>{
                         "nav { padding: 0.75rem 1rem; border-bottom: 1px solid var(--pico-muted-border-color); }",
                         "nav ul { margin: 0; }",
                         ".status-new     { background: #dbeafe; color: #1e40af; border-radius: 4px; padding: 2px 8px; font-size: 0.85em; font-weight: 600; }",
                         ".status-wip     { background: #fef9c3; color: #854d0e; border-radius: 4px; padding: 2px 8px; font-size: 0.85em; font-weight: 600; }",
                         ".status-completed { background: #dcfce7; color: #166534; border-radius: 4px; padding: 2px 8px; font-size: 0.85em; font-weight: 600; }",
                         ".danger { --pico-background-color: #ef4444; }",
                     }));
}

TEST(Frame, LinksTheAppStylesheetRightAfterTheInlineRules) {
    // The address names a digest (FNV-1a, 32 bits) of the sheet's text, so a
    // changed sheet is fetched anew despite the long cache lifetime.
    std::uint32_t h = 2166136261u;
    for (char c : templates::app_stylesheet()) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    char digest[9];
    std::snprintf(digest, sizeof digest, "%08x", h);
    EXPECT_EQ(templates::app_stylesheet_path(), "/assets/tarnwick.css");
    EXPECT_EQ(templates::app_stylesheet_href(), "/assets/tarnwick.css?v=" + std::string(digest));
    const std::string page = squash(framed_page("Orders", admin(), templates::Html{}));
    EXPECT_TRUE(contains(page, "</style><link rel=\"stylesheet\" href=\"/assets/tarnwick.css?v=" + std::string(digest) +
                                   "\"></head>"));
    // Its rules stay out of the frame's own style element.
    EXPECT_FALSE(contains(between(page, "<style>", "</style>"), "tw-"));
    EXPECT_TRUE(contains(templates::app_stylesheet(), ".outline.danger"));
    EXPECT_TRUE(contains(templates::app_stylesheet(), "@media print"));
}

TEST(Frame, NavigationShowsUsersOnlyForTheExactAdminRole) {
    struct Case {
        std::string role;
        bool users_link;
    };
    for (const auto& c : {Case{"admin", true}, Case{"user", false}, Case{"Admin", false},
                          Case{"admin ", false}, Case{"", false}}) {
        SCOPED_TRACE(c.role);
        User u = make_user(5, "Pat", c.role);
        templates::Html content;
        content << "<p>body</p>";
        const std::string page = framed_page("T", u, content);
        ASSERT_TRUE(well_formed(page));
        const std::string users_item = c.users_link ? "<li><a href=\"/admin/users\">Users</a></li>" : "";
        EXPECT_TRUE(contains(
            squash(page),
            "</head><body><nav><ul>"
            "<li><strong><a href=\"/?status=open\" style=\"text-decoration:none\">Tarnwick</a></strong></li></ul><ul>"
            "<li><a href=\"/orders/new\">+ New Order</a></li>" +
                users_item +
                "<li><form method=\"post\" action=\"/logout\" style=\"margin:0\">"
                "<button type=\"submit\" class=\"outline\" style=\"padding: 0.25rem 0.75rem; font-size: 0.85em\">"
                "Sign out (Pat)</button></form></li></ul></nav>"
                // The body ends no line, so the indentation of </main> follows it.
                "<main class=\"container\" style=\"margin-top: 1.5rem\"><p>body</p>  </main></body></html>"))
            << squash(page);
    }
}

TEST(Frame, EscapesUserNameAndTitle) {
    const std::string page = framed_page("A<B", make_user(3, "O'Brien & Sons", "user"), templates::Html{});
    EXPECT_TRUE(contains(page, "Sign out (O&#x27;Brien &amp; Sons)"));
    EXPECT_TRUE(contains(page, "<title>A&lt;B \xE2\x80\x94 Tarnwick</title>"));
    EXPECT_TRUE(well_formed(page));
}

TEST(Frame, EveryPageHasItsTitle) {
    struct Case {
        std::string page;
        std::string_view title;
    };
    const std::vector<Case> cases = {
        {templates::orders::render(ListTemplate{{}, staff(), std::nullopt}), "Orders"},
        {templates::orders::render(ShowTemplate{full_order(), {}, staff()}), "Order #42"},
        {templates::orders::render(FormTemplate{staff(), std::nullopt, std::nullopt}), "New Order"},
        {templates::orders::render(FormTemplate{staff(), full_order(), std::nullopt}), "Edit Order"},
        {templates::admin::render(UserListTemplate{{admin()}, admin()}), "Users"},
        {templates::admin::render(UserFormTemplate{admin(), std::nullopt, std::nullopt}), "New User"},
        {templates::admin::render(UserFormTemplate{admin(), staff(), std::nullopt}), "Edit User"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(between(c.page, "<title>", "</title>"), std::string(c.title) + " \xE2\x80\x94 Tarnwick");
        EXPECT_TRUE(well_formed(c.page));
        EXPECT_EQ(count(c.page, "<main "), 1u);
    }
}

// --- order list ------------------------------------------------------------------

constexpr std::string_view kListHeading =
    "<main class=\"container\" style=\"margin-top: 1.5rem\">"
    "<div style=\"display:flex; justify-content:space-between; align-items:center; margin-bottom:1rem\">"
    "<h2 style=\"margin:0\">Orders</h2><a href=\"/orders/new\" role=\"button\">+ New Order</a></div>"
    "<label for=\"order-search\" class=\"tw-sr-only\">Search orders</label>"
    "<form method=\"get\" action=\"/\" role=\"search\" class=\"tw-search\">"
    "<input type=\"search\" id=\"order-search\" name=\"q\" value=\"\" "
    "placeholder=\"Name, phone, e-mail, description or #number\">"
    "<button type=\"submit\">Search</button></form>"
    "<div style=\"margin-bottom: 1rem\">";

TEST(OrderList, RowsShowEachCellInListOrder) {
    Order with_all = full_order();
    with_all.id = 7;
    Order bare = make_order(8, "new");
    Order done = make_order(9, "completed");
    done.due_date = util::Date{2024, 12, 1};
    const std::string page = templates::orders::render(ListTemplate{{bare, with_all, done}, staff(), std::nullopt});
    ASSERT_TRUE(well_formed(page));
    const std::string s = squash(page);

    EXPECT_TRUE(contains(
        s, "<div class=\"overflow-auto tw-orders\"><figure><table><thead><tr><th>#</th><th>Customer</th><th>Description</th><th>Due</th>"
           "<th>Status</th><th></th></tr></thead><tbody>"
           "<tr><td><a href=\"/orders/8\">8</a></td><td>Ann Customer</td><td>Repair the gate</td>"
           "<td><span style=\"color:var(--pico-muted-color)\">\xE2\x80\x94</span></td>"
           "<td><span class=\"status-new\">New</span></td><td><a href=\"/orders/8/edit\">Edit</a></td></tr>"
           "<tr><td><a href=\"/orders/7\">7</a></td>"
           "<td>Ann Customer<br><small style=\"color:var(--pico-muted-color)\">"
           "<a href=\"tel:+44 20 7946 0000\">+44 20 7946 0000</a></small></td>"
           "<td>Repair the gate</td><td>2025-03-07</td>"
           "<td><span class=\"status-wip\">In Progress</span></td><td><a href=\"/orders/7/edit\">Edit</a></td></tr>"
           "<tr><td><a href=\"/orders/9\">9</a></td><td>Ann Customer</td><td>Repair the gate</td>"
           "<td>2024-12-01</td><td><span class=\"status-completed\">Completed</span></td>"
           "<td><a href=\"/orders/9/edit\">Edit</a></td></tr>"
           "</tbody></table></figure></div></main>"))
        << s;
    EXPECT_FALSE(contains(page, "No orders yet."));
    EXPECT_FALSE(contains(page, "ann@example.com"));  // the e-mail is not listed
}

TEST(OrderList, EmptyListShowsHeadingFilterAndParagraphOnly) {
    const std::string page = templates::orders::render(ListTemplate{{}, staff(), std::nullopt});
    ASSERT_TRUE(well_formed(page));
    EXPECT_TRUE(contains(
        squash(page),
        std::string(kListHeading) +
            "<a href=\"/\" style=\"font-weight:bold\">All</a>&nbsp;\xC2\xB7&nbsp;<a href=\"/?status=open\">Open</a>"
            "&nbsp;\xC2\xB7&nbsp;<a href=\"/?status=new\">New</a>"
            "&nbsp;\xC2\xB7&nbsp;<a href=\"/?status=wip\">In Progress</a>"
            "&nbsp;\xC2\xB7&nbsp;<a href=\"/?status=completed\">Completed</a></div>"
            "<p>No orders yet. <a href=\"/orders/new\">Create the first one.</a></p></main>"))
        << squash(page);
    EXPECT_TRUE(contains(page, "<p>No orders yet. <a href=\"/orders/new\">Create the first one.</a></p>"));
    EXPECT_FALSE(contains(page, "<table"));
}

TEST(OrderList, FilterBarMarksAtMostOneLinkBold) {
    struct Case {
        std::optional<std::string> filter;
        std::string_view bold_href;  // empty: none
    };
    for (const auto& c : {Case{std::nullopt, "/"}, Case{"new", "/?status=new"}, Case{"wip", "/?status=wip"},
                          Case{"completed", "/?status=completed"}, Case{"open", "/?status=open"},
                          Case{"", ""}, Case{"WIP", ""}, Case{"OPEN", ""},
                          Case{"zz<filter>", ""}}) {
        SCOPED_TRACE(c.filter.value_or("(absent)"));
        const std::string page = templates::orders::render(ListTemplate{{make_order(1, "new")}, staff(), c.filter});
        const std::string bar = between(squash(page), "<div style=\"margin-bottom: 1rem\">", "</div>");
        EXPECT_EQ(count(bar, "style=\"font-weight:bold\""), c.bold_href.empty() ? 0u : 1u);
        if (!c.bold_href.empty()) {
            EXPECT_TRUE(contains(bar, "<a href=\"" + std::string(c.bold_href) + "\" style=\"font-weight:bold\">"))
                << bar;
        }
        EXPECT_EQ(count(bar, "<a href="), 5u);
        EXPECT_EQ(count(bar, "&nbsp;\xC2\xB7&nbsp;"), 4u);
        EXPECT_FALSE(contains(page, "zz"));  // the filter value is never written
    }
}

TEST(OrderList, EscapesEveryInsertedValue) {
    Order o = make_order(3, "new\" onclick=\"x");
    o.customer_name = kHostile;
    o.customer_phone = std::string(kHostile);
    o.job_description = std::string(kHostile) + "\nsecond line";
    const std::string page = templates::orders::render(ListTemplate{{o}, make_user(2, std::string(kHostile), "user"), std::nullopt});
    ASSERT_TRUE(well_formed(page));
    EXPECT_FALSE(contains(page, kHostile));
    const std::string h(kHostileHtml);
    EXPECT_TRUE(contains(page, "<td>" + h + "<br><small style=\"color:var(--pico-muted-color)\"><a href=\"tel:" + h +
                                   "\">" + h + "</a></small></td>"));
    EXPECT_TRUE(contains(page, "<td>" + h + "\nsecond line</td>"));  // whole text, one cell
    EXPECT_TRUE(contains(page, "<span class=\"status-new&quot; onclick=&quot;x\">Completed</span>"));
    EXPECT_TRUE(contains(page, "Sign out (" + h + ")"));
}

TEST(OrderList, RendersTwoHundredRows) {
    std::vector<Order> orders;
    for (int i = 1; i <= 200; ++i) {
        orders.push_back(full_order());
        orders.back().id = i;
    }
    const std::string page = templates::orders::render(ListTemplate{orders, staff(), std::nullopt});
    EXPECT_EQ(count(page, "<tr>"), 201u);
    EXPECT_TRUE(contains(page, "<a href=\"/orders/200/edit\">Edit</a>"));
    EXPECT_TRUE(well_formed(page));
}

TEST(OrderList, SearchKeepsTheStatusAndSaysHowManyMatch) {
    struct Case {
        std::optional<std::string> filter;
        std::size_t found;
        std::string_view hidden;  // the status field of the form, empty: none
        std::string_view line;    // the paragraph after the filter bar
    };
    const Case cases[] = {
        {std::nullopt, 2, "", "<p class=\"tw-count\">2 orders match \xE2\x80\x9C" "gear &amp; &lt;b&gt;\xE2\x80\x9D. "
                              "<a href=\"/\">Clear search</a></p>"},
        {"wip", 1, "<input type=\"hidden\" name=\"status\" value=\"wip\">",
         "<p class=\"tw-count\">1 order matches \xE2\x80\x9C" "gear &amp; &lt;b&gt;\xE2\x80\x9D. "
         "<a href=\"/?status=wip\">Clear search</a></p>"},
        {"open", 0, "<input type=\"hidden\" name=\"status\" value=\"open\">",
         "<p class=\"tw-count\">No orders match \xE2\x80\x9C" "gear &amp; &lt;b&gt;\xE2\x80\x9D. "
         "<a href=\"/?status=open\">Clear search</a></p>"},
        {"zz<filter>", 0, "", "<p class=\"tw-count\">No orders match \xE2\x80\x9C" "gear &amp; &lt;b&gt;\xE2\x80\x9D. "
                              "<a href=\"/\">Clear search</a></p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.value_or("(absent)"));
        std::vector<Order> orders(c.found, make_order(1, "wip"));
        const std::string page =
            templates::orders::render(ListTemplate{orders, staff(), c.filter, "gear & <b>", std::nullopt});
        ASSERT_TRUE(well_formed(page));
        const std::string s = squash(page);
        EXPECT_TRUE(contains(s, "name=\"q\" value=\"gear &amp; &lt;b&gt;\""));
        const std::string form = between(s, "role=\"search\"", "</form>");
        EXPECT_EQ(count(form, "type=\"hidden\""), c.hidden.empty() ? 0u : 1u);
        if (!c.hidden.empty()) EXPECT_TRUE(contains(form, c.hidden)) << form;
        EXPECT_TRUE(contains(s, "</div>" + std::string(c.line))) << s;
        EXPECT_FALSE(contains(page, "No orders yet."));
        EXPECT_FALSE(contains(page, "zz"));
        EXPECT_EQ(contains(page, "<table>"), c.found > 0);
    }
}

TEST(OrderList, MarksLateAndDueTodayWorkThatIsNotDone) {
    const util::Date today{2026, 3, 1};
    struct Case {
        std::string status;
        std::optional<util::Date> due;
        std::string_view cell;  // the due date cell
    };
    const Case cases[] = {
        {"new", util::Date{2026, 2, 23}, "<td>2026-02-23 <span class=\"tw-mark tw-late\">overdue 6 d</span></td>"},
        {"wip", util::Date{2025, 3, 1}, "<td>2025-03-01 <span class=\"tw-mark tw-late\">overdue 365 d</span></td>"},
        {"wip", util::Date{2026, 2, 28}, "<td>2026-02-28 <span class=\"tw-mark tw-late\">overdue 1 d</span></td>"},
        {"new", util::Date{2026, 3, 1}, "<td>2026-03-01 <span class=\"tw-mark tw-today\">today</span></td>"},
        {"new", util::Date{2026, 3, 2}, "<td>2026-03-02</td>"},
        {"completed", util::Date{2026, 2, 1}, "<td>2026-02-01</td>"},
        {"completed", util::Date{2026, 3, 1}, "<td>2026-03-01</td>"},
        {"new", std::nullopt, "<td><span style=\"color:var(--pico-muted-color)\">\xE2\x80\x94</span></td>"},
    };
    for (const auto& c : cases) {
        Order o = make_order(3, c.status);
        o.due_date = c.due;
        SCOPED_TRACE(c.status + " " + (c.due ? util::format_date(*c.due) : "undated"));
        const std::string list = squash(templates::orders::render(ListTemplate{{o}, staff(), std::nullopt, std::nullopt, today}));
        EXPECT_TRUE(contains(list, std::string(c.cell) + "<td><span class=\"status-")) << list;
        // The detail page carries the same mark after its due date.
        const std::string show = squash(templates::orders::render(ShowTemplate{o, {}, staff(), today}));
        const std::string mark = between(c.cell, "<td>", "</td>");
        if (c.due) EXPECT_TRUE(contains(show, "<strong>Due Date</strong><p style=\"margin:0.25rem 0\">" + mark + "</p>"));
        // Without a date for today nothing is marked.
        const std::string unmarked = templates::orders::render(ListTemplate{{o}, staff(), std::nullopt});
        EXPECT_FALSE(contains(unmarked, "tw-mark"));
    }
}

TEST(OrderDetail, StatusButtonsLeadToTheNextSteps) {
    struct Case {
        std::string status;
        std::vector<std::string> buttons;  // target status and label, in order
    };
    const Case cases[] = {
        {"new", {"wip\"><button type=\"submit\">Start work", "completed\"><button type=\"submit\" class=\"outline\">Mark completed"}},
        {"wip", {"completed\"><button type=\"submit\">Mark completed"}},
        {"completed", {"wip\"><button type=\"submit\" class=\"outline\">Reopen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string page = templates::orders::render(ShowTemplate{make_order(5, c.status), {}, staff()});
        ASSERT_TRUE(well_formed(page));
        const std::string bar = between(squash(page), "<div class=\"tw-actions\">", "</div>");
        EXPECT_EQ(count(bar, "<form method=\"post\" action=\"/orders/5/status\">"), c.buttons.size());
        std::size_t at = 0;
        for (const auto& b : c.buttons) {
            const auto found = bar.find("<input type=\"hidden\" name=\"status\" value=\"" + b + "</button></form>", at);
            ASSERT_NE(found, std::string::npos) << b << " in " << bar;
            at = found;
        }
        EXPECT_TRUE(contains(bar, "<a href=\"/orders/5/print\" role=\"button\" class=\"outline secondary\">Print job sheet</a>"));
    }
}

TEST(JobSheet, StandaloneWithEverythingTheCounterNeeds) {
    Order o = full_order();
    o.customer_name = kHostile;
    o.job_description = "Replace the hinge\n<and> oil";
    const std::vector<Attachment> attachments = {{3, 42, "0b5c-uuid.pdf", "photo 1.jpg", 1, {}},
                                                 {4, 42, "77aa-uuid", std::string(kHostile), 1, {}}};
    const std::string page = templates::orders::render(
        PrintTemplate{o, attachments, "Ada <Admin>", "M\xC3\xBCller & S\xC3\xB6hne", {{2026, 3, 1}, 9, 5, 0, 0}});
    ASSERT_TRUE(well_formed(page));
    const std::string s = squash(page);
    const std::string h(kHostileHtml);
    for (const std::string& part : {
             std::string("<title>Job sheet #42 \xE2\x80\x94 M\xC3\xBCller &amp; S\xC3\xB6hne</title>"),
             "<link rel=\"stylesheet\" href=\"" + std::string(templates::app_stylesheet_href()) + "\">",
             std::string("<div class=\"tw-shop\">M\xC3\xBCller &amp; S\xC3\xB6hne</div>"),
             std::string("<div class=\"tw-number\">#42</div>"),
             "<dt>Name</dt><dd>" + h + "</dd>",
             std::string("<dt>Phone</dt><dd>+44 20 7946 0000</dd><dt>E-mail</dt><dd>ann@example.com</dd>"),
             std::string("<dt>Status</dt><dd>In Progress</dd><dt>Due</dt><dd>2025-03-07</dd>"
                         "<dt>Created</dt><dd>2025-03-07 14:05:09 UTC</dd><dt>Created by</dt><dd>Ada &lt;Admin&gt;</dd>"),
             std::string("<p class=\"tw-description\">Replace the hinge\n&lt;and&gt; oil</p>"),
             "<ul><li>photo 1.jpg</li><li>" + h + "</li></ul>",
             std::string("<div>Received by</div><div>Customer signature</div>"),
             std::string("<footer>Printed 2026-03-01 09:05</footer>"),
             std::string("<a href=\"/orders/42\">&larr; Back to order #42</a>"),
         }) {
        EXPECT_TRUE(contains(s, part)) << part << "\n" << s;
    }
    EXPECT_FALSE(contains(page, "<nav"));  // not the frame
    EXPECT_FALSE(contains(page, "<form"));
    EXPECT_FALSE(contains(page, "/uploads/"));  // names only

    Order bare = make_order(7, "new");
    const std::string plain = squash(templates::orders::render(PrintTemplate{bare, {}, std::nullopt, "", {}}));
    EXPECT_TRUE(contains(plain, "<title>Job sheet #7</title>"));
    EXPECT_TRUE(contains(plain, "<dt>Phone</dt><dd>\xE2\x80\x94</dd><dt>E-mail</dt><dd>\xE2\x80\x94</dd>"));
    EXPECT_TRUE(contains(plain, "<dt>Due</dt><dd>Not set</dd>"));
    EXPECT_TRUE(contains(plain, "<dt>Created by</dt><dd>\xE2\x80\x94</dd>"));
    EXPECT_TRUE(contains(plain, "<h2>Attachments</h2><p>None</p>"));
}

// --- order detail ------------------------------------------------------------------

TEST(OrderDetail, ShowsOrderWithContactsDatesAndAttachments) {
    Order o = full_order();
    o.created_at.nanosecond = 250'000'000;
    const std::vector<Attachment> attachments = {
        {3, 42, "0b5c-uuid.pdf", "report 1.pdf", 1, {}},
        {4, 42, "77aa-uuid", "notes", 2, {}},
    };
    const std::string page = templates::orders::render(ShowTemplate{o, attachments, staff()});
    ASSERT_TRUE(well_formed(page));
    const std::string s = squash(page);
    EXPECT_TRUE(contains(
        s, "<main class=\"container\" style=\"margin-top: 1.5rem\">"
           "<div style=\"display:flex; justify-content:space-between; align-items:center; margin-bottom:1rem\">"
           "<h2 style=\"margin:0\">Order #42</h2>"
           "<div style=\"display:flex; gap:0.5rem; align-items:center\">"
           "<span class=\"status-wip\">In Progress</span>"
           "<a href=\"/orders/42/edit\" role=\"button\" class=\"outline\">Edit</a></div></div>"
           "<div class=\"tw-actions\">"
           "<form method=\"post\" action=\"/orders/42/status\"><input type=\"hidden\" name=\"status\" value=\"completed\">"
           "<button type=\"submit\">Mark completed</button></form>"
           "<a href=\"/orders/42/print\" role=\"button\" class=\"outline secondary\">Print job sheet</a></div>"
           "<div style=\"display:grid; grid-template-columns: 1fr 1fr; gap: 1rem; margin-bottom:1.5rem\">"
           "<div><strong>Customer</strong><p style=\"margin:0.25rem 0\">Ann Customer</p>"
           "<p style=\"margin:0.25rem 0\"><a href=\"tel:+44 20 7946 0000\">+44 20 7946 0000</a></p>"
           "<p style=\"margin:0.25rem 0\"><a href=\"mailto:ann@example.com\">ann@example.com</a></p></div>"
           "<div><strong>Due Date</strong><p style=\"margin:0.25rem 0\">2025-03-07</p>"
           "<strong>Created</strong><p style=\"margin:0.25rem 0\">2025-03-07 14:05:09.250</p></div></div>"
           "<div style=\"margin-bottom:1.5rem\"><strong>Job Description</strong>"
           "<p style=\"white-space: pre-wrap\">Repair the gate</p></div>"
           "<hr><h3>Attachments</h3>"
           "<ul style=\"padding-left:0; list-style:none\">"
           "<li style=\"display:flex; align-items:center; gap:1rem; margin-bottom:0.5rem\">"
           "<a href=\"/uploads/0b5c-uuid.pdf\" target=\"_blank\">report 1.pdf</a>"
           "<form method=\"post\" action=\"/orders/42/attachments/3/delete\" "
           "onsubmit=\"return confirm('Delete this attachment?')\" style=\"margin:0\">"
           "<button type=\"submit\" class=\"outline danger\" style=\"padding:0.1rem 0.5rem; font-size:0.8em\">"
           "Delete</button></form></li>"
           "<li style=\"display:flex; align-items:center; gap:1rem; margin-bottom:0.5rem\">"
           "<a href=\"/uploads/77aa-uuid\" target=\"_blank\">notes</a>"
           "<form method=\"post\" action=\"/orders/42/attachments/4/delete\" "
           "onsubmit=\"return confirm('Delete this attachment?')\" style=\"margin:0\">"
           "<button type=\"submit\" class=\"outline danger\" style=\"padding:0.1rem 0.5rem; font-size:0.8em\">"
           "Delete</button></form></li></ul>"
           "<form method=\"post\" action=\"/orders/42/attachments\" enctype=\"multipart/form-data\" "
           "style=\"display:flex; gap:0.5rem; align-items:flex-end; margin-top:0.5rem\">"
           "<label style=\"flex:1; margin:0\"><span>Add files <small>(max 2 MB in total)</small> <small class=\"tw-hint\">Large photos take a while to send over mobile data.</small></span>"
                 "<input type=\"file\" name=\"file\" multiple accept=\"image/*,application/pdf,*/*\" style=\"margin:0\"></label>"
           "<button type=\"submit\" style=\"width:auto\">Upload</button></form>"
           "<hr><div style=\"display:flex; gap:1rem; margin-top:1rem\">"
           "<a href=\"/?status=open\">&larr; Back to orders</a>"
           "<form method=\"post\" action=\"/orders/42/delete\" onsubmit=\"return confirm('Delete this order?')\" "
           "style=\"margin:0\"><button type=\"submit\" class=\"outline danger\">Delete Order</button></form></div>"
           "</main>"))
        << s;
}

// A photo with a thumbnail shows it, sized, lazy and named, leading to the
// photo; the item is otherwise as every other, and an attachment without a
// thumbnail (not a photo, not made yet) keeps its plain item.
TEST(OrderDetail, PhotosShowTheirThumbnailsBesideTheirNames) {
    const std::vector<Attachment> attachments = {
        {3, 42, "0b5c-uuid.jpg", "front <left> & \"door\".jpg", 1, {}},
        {4, 42, "77aa-uuid.pdf", "quote.pdf", 1, {}},
        {5, 42, "99ff-uuid.png", "later.png", 1, {}},
    };
    ShowTemplate t{full_order(), attachments, staff()};
    t.thumbnails = {storage::Thumbnail{"0b5c-uuid.thumb.webp", {240, 320}}, std::nullopt};
    const std::string page = templates::orders::render(t);
    ASSERT_TRUE(well_formed(page));
    const std::string s = squash(page);
    const std::string item = "<li style=\"display:flex; align-items:center; gap:1rem; margin-bottom:0.5rem\">";
    EXPECT_TRUE(contains(s, item +
                                "<a href=\"/uploads/0b5c-uuid.jpg\" target=\"_blank\" class=\"tw-thumb\">"
                                "<img src=\"/uploads/0b5c-uuid.thumb.webp\" width=\"240\" height=\"320\" "
                                "loading=\"lazy\" alt=\"front &lt;left&gt; &amp; &quot;door&quot;.jpg\"></a>"
                                "<a href=\"/uploads/0b5c-uuid.jpg\" target=\"_blank\">"
                                "front &lt;left&gt; &amp; &quot;door&quot;.jpg</a>"
                                "<form method=\"post\" action=\"/orders/42/attachments/3/delete\""))
        << s;
    for (const std::string name : {"77aa-uuid.pdf\" target=\"_blank\">quote.pdf",
                                   "99ff-uuid.png\" target=\"_blank\">later.png"}) {
        EXPECT_TRUE(contains(s, item + "<a href=\"/uploads/" + name + "</a><form ")) << s;
    }
    EXPECT_EQ(s.find("<img"), s.rfind("<img")) << "one thumbnail only";
}

TEST(OrderDetail, BareOrderWithoutAttachments) {
    Order o = make_order(5, "new");
    o.job_description = "line one\nline <two>";
    const std::string page = templates::orders::render(ShowTemplate{o, {}, staff()});
    ASSERT_TRUE(well_formed(page));
    const std::string s = squash(page);
    EXPECT_TRUE(contains(s, "<div><strong>Customer</strong><p style=\"margin:0.25rem 0\">Ann Customer</p></div>"));
    EXPECT_TRUE(contains(s, "<strong>Due Date</strong><p style=\"margin:0.25rem 0\">Not set</p>"));
    EXPECT_TRUE(contains(s, "<span class=\"status-new\">New</span>"));
    EXPECT_TRUE(contains(s, "<h3>Attachments</h3><p style=\"color:var(--pico-muted-color)\">No attachments yet.</p>"
                            "<form method=\"post\" action=\"/orders/5/attachments\""));
    EXPECT_FALSE(contains(page, "list-style:none"));
    EXPECT_FALSE(contains(page, "tel:"));
    EXPECT_FALSE(contains(page, "mailto:"));
    // Line breaks reach the pre-wrap paragraph unchanged.
    EXPECT_TRUE(contains(page, "<p style=\"white-space: pre-wrap\">line one\nline &lt;two&gt;</p>"));
}

TEST(OrderDetail, EscapesValuesInTextAndLinkTargets) {
    Order o = full_order();
    o.customer_name = kHostile;
    o.customer_phone = std::string(kHostile);
    o.customer_email = std::string(kHostile);
    o.job_description = kHostile;
    const std::vector<Attachment> attachments = {{9, 42, std::string(kHostile), std::string(kHostile), 1, {}}};
    const std::string page = templates::orders::render(ShowTemplate{o, attachments, staff()});
    ASSERT_TRUE(well_formed(page));
    EXPECT_FALSE(contains(page, kHostile));
    const std::string h(kHostileHtml);
    EXPECT_TRUE(contains(page, "<p style=\"margin:0.25rem 0\">" + h + "</p>"));
    EXPECT_TRUE(contains(page, "<a href=\"tel:" + h + "\">" + h + "</a>"));
    EXPECT_TRUE(contains(page, "<a href=\"mailto:" + h + "\">" + h + "</a>"));
    EXPECT_TRUE(contains(page, "<p style=\"white-space: pre-wrap\">" + h + "</p>"));
    EXPECT_TRUE(contains(page, "<a href=\"/uploads/" + h + "\" target=\"_blank\">" + h + "</a>"));
}

// --- order form ----------------------------------------------------------------------

TEST(OrderForm, CreateModeIsEmpty) {
    const std::string page = templates::orders::render(FormTemplate{staff(), std::nullopt, std::nullopt});
    ASSERT_TRUE(well_formed(page));
    EXPECT_TRUE(contains(
        squash(page),
        "<main class=\"container\" style=\"margin-top: 1.5rem\"><h2>New Order</h2>"
        "<form method=\"post\" action=\"/orders\">"
        "<div style=\"display:grid; grid-template-columns:1fr 1fr; gap:1rem\">"
        "<label>Customer Name *<input type=\"text\" name=\"customer_name\" required value=\"\"></label>"
        "<label>Due Date<input type=\"date\" name=\"due_date\" value=\"\"></label>"
        "<label>Phone<input type=\"tel\" name=\"customer_phone\" value=\"\"></label>"
        "<label>Email<input type=\"email\" name=\"customer_email\" value=\"\"></label></div>"
        "<label>Job Description *<textarea name=\"job_description\" rows=\"4\" required></textarea></label>"
        "<label>Status<select name=\"initial_status\"><option value=\"new\" selected>New</option>"
        "<option value=\"wip\">In Progress</option><option value=\"completed\">Completed</option></select></label>"
        "<div style=\"display:flex; gap:1rem; margin-top:1rem\"><button type=\"submit\">Create Order</button>"
        "<a href=\"/\" role=\"button\" class=\"outline\">Cancel</a></div></form></main>"))
        << squash(page);
}

TEST(OrderForm, EditModeIsFilledAndHasStatus) {
    const std::string page =
        templates::orders::render(FormTemplate{staff(), full_order(), "Failed to update order. Please try again."});
    ASSERT_TRUE(well_formed(page));
    EXPECT_TRUE(contains(
        squash(page),
        "<main class=\"container\" style=\"margin-top: 1.5rem\"><h2>Edit Order #42</h2>"
        "<p style=\"color:var(--pico-del-color)\">Failed to update order. Please try again.</p>"
        "<form method=\"post\" action=\"/orders/42/update\">"
        "<div style=\"display:grid; grid-template-columns:1fr 1fr; gap:1rem\">"
        "<label>Customer Name *<input type=\"text\" name=\"customer_name\" required value=\"Ann Customer\"></label>"
        "<label>Due Date<input type=\"date\" name=\"due_date\" value=\"2025-03-07\"></label>"
        "<label>Phone<input type=\"tel\" name=\"customer_phone\" value=\"+44 20 7946 0000\"></label>"
        "<label>Email<input type=\"email\" name=\"customer_email\" value=\"ann@example.com\"></label></div>"
        "<label>Job Description *<textarea name=\"job_description\" rows=\"4\" required>Repair the gate</textarea>"
        "</label><label>Status<select name=\"status\"><option value=\"new\">New</option>"
        "<option value=\"wip\" selected>In Progress</option><option value=\"completed\">Completed</option>"
        "</select></label>"
        "<div style=\"display:flex; gap:1rem; margin-top:1rem\"><button type=\"submit\">Save Changes</button>"
        "<a href=\"/orders/42\" role=\"button\" class=\"outline\">Cancel</a></div></form></main>"))
        << squash(page);
}

TEST(OrderForm, ExactlyTheStoredStatusIsSelected) {
    struct Case {
        std::string status;
        std::string_view selected;  // empty: none
    };
    for (const auto& c : {Case{"new", "<option value=\"new\" selected>New</option>"},
                          Case{"wip", "<option value=\"wip\" selected>In Progress</option>"},
                          Case{"completed", "<option value=\"completed\" selected>Completed</option>"},
                          Case{"done", ""}}) {
        SCOPED_TRACE(c.status);
        const std::string page = templates::orders::render(FormTemplate{staff(), make_order(5, c.status), std::nullopt});
        EXPECT_EQ(count(page, "<option "), 3u);
        EXPECT_EQ(count(page, " selected"), c.selected.empty() ? 0u : 1u);
        if (!c.selected.empty()) {
            EXPECT_TRUE(contains(page, c.selected));
        }
    }
}

TEST(OrderForm, EmptyOptionalValuesInEditModeAndCreateModeError) {
    const std::string edit = templates::orders::render(FormTemplate{staff(), make_order(5, "new"), std::nullopt});
    EXPECT_TRUE(contains(edit, "<input type=\"date\" name=\"due_date\" value=\"\">"));
    EXPECT_TRUE(contains(edit, "<input type=\"tel\" name=\"customer_phone\" value=\"\">"));
    EXPECT_TRUE(contains(edit, "<input type=\"email\" name=\"customer_email\" value=\"\">"));
    EXPECT_FALSE(contains(edit, "pico-del-color)\">"));

    const std::string create = templates::orders::render(
        FormTemplate{staff(), std::nullopt, "Failed to create order. Please try again."});
    EXPECT_TRUE(contains(squash(create), "<h2>New Order</h2><p style=\"color:var(--pico-del-color)\">"
                                         "Failed to create order. Please try again.</p><form method=\"post\" action=\"/orders\">"));
    EXPECT_FALSE(contains(create, "name=\"status\""));
}

TEST(OrderForm, EscapesValuesInAttributesAndTextarea) {
    Order o = full_order();
    o.customer_name = kHostile;
    o.customer_phone = std::string(kHostile);
    o.customer_email = std::string(kHostile);
    o.job_description = std::string(kHostile) + "</textarea><b>";
    const std::string page = templates::orders::render(FormTemplate{staff(), o, std::string(kHostile)});
    ASSERT_TRUE(well_formed(page));
    EXPECT_FALSE(contains(page, kHostile));
    const std::string h(kHostileHtml);
    EXPECT_TRUE(contains(page, "name=\"customer_name\" required value=\"" + h + "\">"));
    EXPECT_TRUE(contains(page, "name=\"customer_phone\" value=\"" + h + "\">"));
    EXPECT_TRUE(contains(page, "name=\"customer_email\" value=\"" + h + "\">"));
    EXPECT_TRUE(contains(page, "required>" + h + "&lt;/textarea&gt;&lt;b&gt;</textarea>"));
    EXPECT_TRUE(contains(page, "<p style=\"color:var(--pico-del-color)\">" + h + "</p>"));
}

TEST(OrderForm, TextareaKeepsALeadingLineBreak) {
    // The HTML parser drops one line break right after <textarea>; an extra
    // one is written so that the description survives a round trip.
    Order o = make_order(5, "new");
    o.job_description = "\nstarts blank";
    const std::string page = templates::orders::render(FormTemplate{staff(), o, std::nullopt});
    EXPECT_TRUE(contains(page, "required>\n\nstarts blank</textarea>"));
}

// --- user list ---------------------------------------------------------------------------

TEST(UserList, OwnRowHasNoLockOutOrDeleteButton) {
    User other = make_user(7, "Bob Builder", "user");
    other.created_at = {{2024, 3, 5}, 14, 7, 9, 0};
    const std::string page = templates::admin::render(UserListTemplate{{admin(), other}, admin()});
    ASSERT_TRUE(well_formed(page));
    EXPECT_TRUE(contains(
        squash(page),
        "<main class=\"container\" style=\"margin-top: 1.5rem\">"
        "<div style=\"display:flex; justify-content:space-between; align-items:center; margin-bottom:1rem\">"
        "<h2 style=\"margin:0\">Users</h2><a href=\"/admin/users/new\" role=\"button\">+ New User</a></div>"
        "<div class=\"overflow-auto tw-users\"><figure><table><thead><tr><th>Name</th><th>Email</th><th>Role</th><th>Created</th><th></th></tr>"
        "</thead><tbody>"
        "<tr><td>Ada Admin</td><td>user1@example.com</td><td>admin</td><td>2024-03-05 14:07:09</td>"
        "<td style=\"display:flex; gap:0.5rem\"><a href=\"/admin/users/1/edit\">Edit</a></td></tr>"
        "<tr><td>Bob Builder</td><td>user7@example.com</td><td>user</td><td>2024-03-05 14:07:09</td>"
        "<td style=\"display:flex; gap:0.5rem\"><a href=\"/admin/users/7/edit\">Edit</a>"
        "<form method=\"post\" action=\"/admin/users/7/lock\" "
        "onsubmit=\"return confirm(&#x27;Lock out Bob Builder?&#x27;)\" style=\"margin:0\">"
        "<button type=\"submit\" class=\"outline secondary\" style=\"padding:0.1rem 0.5rem; font-size:0.8em\">"
        "Lock out</button></form>"
        "<form method=\"post\" action=\"/admin/users/7/delete\" "
        "onsubmit=\"return confirm(&#x27;Delete user Bob Builder?&#x27;)\" style=\"margin:0\">"
        "<button type=\"submit\" class=\"outline danger\" style=\"padding:0.1rem 0.5rem; font-size:0.8em\">"
        "Delete</button></form></td></tr>"
        "</tbody></table></figure></div></main>"))
        << squash(page);
    EXPECT_FALSE(contains(page, "$argon2id"));
}

TEST(UserList, OnlyOneselfOrNobody) {
    const std::string alone = templates::admin::render(UserListTemplate{{admin()}, admin()});
    EXPECT_EQ(count(alone, "<tr>"), 2u);
    EXPECT_FALSE(contains(alone, "/delete"));

    const std::string empty = templates::admin::render(UserListTemplate{{}, admin()});
    EXPECT_TRUE(contains(squash(empty), "</thead><tbody></tbody></table>"));
    EXPECT_TRUE(well_formed(empty));
}

TEST(UserList, NameIsEscapedInCellAndConfirmation) {
    struct Case {
        std::string name;
        std::string cell;     // HTML text
        std::string confirm;  // the onsubmit attribute value as written
    };
    for (const auto& c : {
             Case{"O'Brien", "O&#x27;Brien", "return confirm(&#x27;Delete user O\\&#x27;Brien?&#x27;)"},
             Case{"Tom & Jerry", "Tom &amp; Jerry", "return confirm(&#x27;Delete user Tom \\x26 Jerry?&#x27;)"},
             Case{"a\\b\"c", "a\\b&quot;c", "return confirm(&#x27;Delete user a\\\\b\\&quot;c?&#x27;)"},
             Case{"</script><x>", "&lt;/script&gt;&lt;x&gt;",
                  "return confirm(&#x27;Delete user \\x3C/script\\x3E\\x3Cx\\x3E?&#x27;)"},
             Case{"two\nlines", "two\nlines", "return confirm(&#x27;Delete user two\\nlines?&#x27;)"},
         }) {
        SCOPED_TRACE(c.name);
        User victim = make_user(9, c.name, "user");
        victim.email = std::string(kHostile);
        victim.role = std::string(kHostile);
        const std::string page = templates::admin::render(UserListTemplate{{victim}, admin()});
        ASSERT_TRUE(well_formed(page));
        EXPECT_TRUE(contains(page, "<td>" + c.cell + "</td>"));
        EXPECT_TRUE(contains(page, "onsubmit=\"" + c.confirm + "\" style=\"margin:0\">")) << page;
        EXPECT_EQ(count(page, "<td>" + std::string(kHostileHtml) + "</td>"), 2u);  // e-mail and role
    }
}

// --- user form ---------------------------------------------------------------------------

TEST(UserForm, NewShape) {
    const std::string page = templates::admin::render(UserFormTemplate{admin(), std::nullopt, std::nullopt});
    ASSERT_TRUE(well_formed(page));
    EXPECT_TRUE(contains(
        squash(page),
        "<main class=\"container\" style=\"margin-top: 1.5rem\"><h2>New User</h2>"
        "<form method=\"post\" style=\"max-width: 480px\" action=\"/admin/users\">"
        "<label>Name *<input type=\"text\" name=\"name\" required value=\"\"></label>"
        "<label>Email *<input type=\"email\" name=\"email\" required value=\"\"></label>"
        "<label>Role<select name=\"role\"><option value=\"user\" selected>User</option>"
        "<option value=\"admin\">Admin</option></select></label>"
        "<label>Password *<input type=\"password\" name=\"password\" required autocomplete=\"new-password\"></label>"
        "<div style=\"display:flex; gap:1rem; margin-top:1rem\"><button type=\"submit\">Create User</button>"
        "<a href=\"/admin/users\" role=\"button\" class=\"outline\">Cancel</a></div></form></main>"))
        << squash(page);
}

TEST(UserForm, EditShape) {
    const std::string page = templates::admin::render(UserFormTemplate{admin(), staff(), "Failed to update user."});
    ASSERT_TRUE(well_formed(page));
    EXPECT_TRUE(contains(
        squash(page),
        "<main class=\"container\" style=\"margin-top: 1.5rem\"><h2>Edit User</h2>"
        "<p style=\"color:var(--pico-del-color)\">Failed to update user.</p>"
        "<form method=\"post\" style=\"max-width: 480px\" action=\"/admin/users/2/update\">"
        "<label>Name *<input type=\"text\" name=\"name\" required value=\"Sam Staff\"></label>"
        "<label>Email *<input type=\"email\" name=\"email\" required value=\"user2@example.com\"></label>"
        "<label>Role<select name=\"role\"><option value=\"user\" selected>User</option>"
        "<option value=\"admin\">Admin</option></select></label>"
        "<label>Password (leave blank to keep current)<input type=\"password\" name=\"password\" "
        "autocomplete=\"new-password\"></label>"
        "<div style=\"display:flex; gap:1rem; margin-top:1rem\"><button type=\"submit\">Save Changes</button>"
        "<a href=\"/admin/users\" role=\"button\" class=\"outline\">Cancel</a></div></form></main>"))
        << squash(page);
    EXPECT_FALSE(contains(page, "$argon2id"));
}

TEST(UserForm, ExactlyOneRoleSelected) {
    struct Case {
        std::optional<std::string> edited_role;  // absent: new shape
        std::string_view selected;
    };
    for (const auto& c : {Case{std::nullopt, "user"}, Case{"admin", "admin"}, Case{"user", "user"},
                          Case{"Admin", "user"}, Case{"", "user"}}) {
        SCOPED_TRACE(c.edited_role.value_or("(new)"));
        std::optional<User> edited;
        if (c.edited_role) edited = make_user(4, "Eve", *c.edited_role);
        const std::string page = templates::admin::render(UserFormTemplate{admin(), edited, std::nullopt});
        EXPECT_EQ(count(page, " selected"), 1u);
        EXPECT_TRUE(contains(page, "<option value=\"" + std::string(c.selected) + "\" selected>"));
    }
}

TEST(UserForm, EscapesValues) {
    User edited = make_user(4, std::string(kHostile), "user");
    edited.email = kHostile;
    const std::string page = templates::admin::render(UserFormTemplate{admin(), edited, std::string(kHostile)});
    ASSERT_TRUE(well_formed(page));
    EXPECT_FALSE(contains(page, kHostile));
    const std::string h(kHostileHtml);
    EXPECT_TRUE(contains(page, "name=\"name\" required value=\"" + h + "\">"));
    EXPECT_TRUE(contains(page, "name=\"email\" required value=\"" + h + "\">"));
    EXPECT_TRUE(contains(page, "<p style=\"color:var(--pico-del-color)\">" + h + "</p>"));
}

}  // namespace
