#include "templates/orders.hpp"

#include <array>

#include "models/status.hpp"

#include "templates/html.hpp"
#include "templates/layout.hpp"
#include "util/datetime.hpp"
#include "util/text.hpp"

namespace tarnwick::templates::orders {

namespace {

void status_badge(Html& out, std::string_view status) {
    out << "<span class=\"status-" << status << "\">" << models::status_label(status) << "</span>";
}

// Textarea content loses one leading line break to the HTML parser; a
// description that starts with one keeps it only if we write an extra one.
void textarea_text(Html& out, std::string_view text) {
    if (!text.empty() && (text.front() == '\n' || text.front() == '\r')) out << "\n";
    out << text;
}

// The bytes a list page will need, so the buffer grows once.
std::size_t list_estimate(const std::vector<Order>& orders) {
    std::size_t estimate = 4096;
    for (const auto& o : orders) {
        estimate += 720 + escaped_size(o.customer_name) + escaped_size(o.job_description) +
                    (o.customer_phone ? o.customer_phone->size() + 64 : 0);
    }
    return estimate;
}

void filter_link(Html& out, std::string_view status, std::string_view label, bool bold) {
    out << "<a href=\"/";
    if (!status.empty()) out << "?status=" << status;
    out << (bold ? Markup("\" style=\"font-weight:bold\">") : Markup("\">")) << label << "</a>";
}

// "All", "Open" and one link per status; the filter value is only compared,
// never written into the page.
void filter_bar(Html& out, const std::optional<std::string>& status_filter) {
    out << "    <div style=\"margin-bottom: 1rem\">\n      ";
    filter_link(out, {}, "All", !status_filter);
    out << "&nbsp;\xC2\xB7&nbsp;";
    filter_link(out, models::kOpenView, "Open", status_filter == models::kOpenView);
    for (const auto& s : models::kStatuses) {
        out << "&nbsp;\xC2\xB7&nbsp;";  // middle dot
        filter_link(out, s.value, s.label, status_filter == s.value);
    }
    out << "\n    </div>\n";
}

// The filter's canonical value when it is one the list knows (so that what
// is written back into a link or a field never comes from the request).
std::optional<std::string_view> known_filter(const std::optional<std::string>& status_filter) {
    if (!status_filter) return std::nullopt;
    if (*status_filter == models::kOpenView) return models::kOpenView;
    for (const auto& s : models::kStatuses) {
        if (*status_filter == s.value) return s.value;
    }
    return std::nullopt;
}

// " overdue N d" or " today" after the due date of work that is not done.
void lateness_mark(Html& out, const Order& o, const std::optional<util::Date>& today) {
    if (!today || !o.due_date || !models::is_open(o.status)) return;
    const std::int64_t late = util::day_number(*today) - util::day_number(*o.due_date);
    if (late > 0) {
        out << " <span class=\"tw-mark tw-late\">overdue " << late << " d</span>";
    } else if (late == 0) {
        out << " <span class=\"tw-mark tw-today\">today</span>";
    }
}

void search_form(Html& out, const std::optional<std::string>& search, const std::optional<std::string>& status_filter) {
    out << "    <label for=\"order-search\" class=\"tw-sr-only\">Search orders</label>\n"
           "    <form method=\"get\" action=\"/\" role=\"search\" class=\"tw-search\">\n"
           "      <input type=\"search\" id=\"order-search\" name=\"q\" value=\""
        << (search ? std::string_view(*search) : std::string_view())
        << "\" placeholder=\"Name, phone, e-mail, description or #number\">\n";
    if (auto status = known_filter(status_filter)) {
        out << "      <input type=\"hidden\" name=\"status\" value=\"" << *status << "\">\n";
    }
    out << "      <button type=\"submit\">Search</button>\n"
           "    </form>\n";
}

// Back to the list without the search, keeping the status.
void clear_search_link(Html& out, const std::optional<std::string>& status_filter) {
    out << "<a href=\"/";
    if (auto status = known_filter(status_filter)) out << "?status=" << *status;
    out << "\">Clear search</a>";
}

void list_row(Html& out, const Order& o, const std::optional<util::Date>& today) {
    out << "          <tr>\n"
           "            <td><a href=\"/orders/"
        << o.id << "\">" << o.id
        << "</a></td>\n"
           "            <td>"
        << o.customer_name;
    if (o.customer_phone) {
        out << "<br><small style=\"color:var(--pico-muted-color)\"><a href=\"tel:" << *o.customer_phone << "\">"
            << *o.customer_phone << "</a></small>";
    }
    out << "</td>\n"
           "            <td>"
        << o.job_description
        << "</td>\n"
           "            <td>";
    if (o.due_date) {
        out << util::format_date(*o.due_date);
        lateness_mark(out, o, today);
    } else {
        out << "<span style=\"color:var(--pico-muted-color)\">\xE2\x80\x94</span>";  // em dash
    }
    out << "</td>\n"
           "            <td>";
    status_badge(out, o.status);
    out << "</td>\n"
           "            <td><a href=\"/orders/"
        << o.id
        << "/edit\">Edit</a></td>\n"
           "          </tr>\n";
}

// The table scrolls inside its own box on a narrow screen, never the page.
void list_table(Html& out, const std::vector<Order>& orders, const std::optional<util::Date>& today) {
    out << "    <div class=\"overflow-auto tw-orders\">\n"
           "    <figure>\n"
           "      <table>\n"
           "        <thead>\n"
           "          <tr><th>#</th><th>Customer</th><th>Description</th><th>Due</th><th>Status</th><th></th></tr>\n"
           "        </thead>\n"
           "        <tbody>\n";
    for (const auto& o : orders) list_row(out, o, today);
    out << "        </tbody>\n"
           "      </table>\n"
           "    </figure>\n"
           "    </div>\n";
}

void show_heading(Html& out, const Order& o) {
    out << "    <div style=\"display:flex; justify-content:space-between; align-items:center; margin-bottom:1rem\">\n"
           "      <h2 style=\"margin:0\">Order #"
        << o.id
        << "</h2>\n"
           "      <div style=\"display:flex; gap:0.5rem; align-items:center\">\n"
           "        ";
    status_badge(out, o.status);
    out << "\n"
           "        <a href=\"/orders/"
        << o.id
        << "/edit\" role=\"button\" class=\"outline\">Edit</a>\n"
           "      </div>\n"
           "    </div>\n";
}

void status_button(Html& out, const Order& o, const models::StatusStep& step) {
    out << "      <form method=\"post\" action=\"/orders/" << o.id
        << "/status\">\n"
           "        <input type=\"hidden\" name=\"status\" value=\""
        << step.to << "\">\n"
        << (step.primary ? Markup("        <button type=\"submit\">")
                         : Markup("        <button type=\"submit\" class=\"outline\">"))
        << step.label
        << "</button>\n"
           "      </form>\n";
}

// The next steps of the order's life in one click each, and its job sheet.
void action_bar(Html& out, const Order& o) {
    out << "    <div class=\"tw-actions\">\n";
    // A stored value outside the three takes the steps of "completed", as it
    // takes its label.
    const std::string_view from = models::status_info(o.status).value;
    for (const auto& step : models::kStatusSteps) {
        if (step.from == from) status_button(out, o, step);
    }
    out << "      <a href=\"/orders/" << o.id
        << "/print\" role=\"button\" class=\"outline secondary\">Print job sheet</a>\n"
           "    </div>\n";
}

// Name, phone and e-mail on the left; due and creation dates on the right.
void contact_block(Html& out, const Order& o, const std::optional<util::Date>& today) {
    out << "    <div style=\"display:grid; grid-template-columns: 1fr 1fr; gap: 1rem; margin-bottom:1.5rem\">\n"
           "      <div>\n"
           "        <strong>Customer</strong>\n"
           "        <p style=\"margin:0.25rem 0\">"
        << o.customer_name << "</p>\n";
    if (o.customer_phone) {
        // Link targets get HTML escaping only, no URL encoding.
        out << "        <p style=\"margin:0.25rem 0\"><a href=\"tel:" << *o.customer_phone << "\">"
            << *o.customer_phone << "</a></p>\n";
    }
    if (o.customer_email) {
        out << "        <p style=\"margin:0.25rem 0\"><a href=\"mailto:" << *o.customer_email << "\">"
            << *o.customer_email << "</a></p>\n";
    }
    out << "      </div>\n"
           "      <div>\n"
           "        <strong>Due Date</strong>\n"
           "        <p style=\"margin:0.25rem 0\">";
    if (o.due_date) {
        out << util::format_date(*o.due_date);
        lateness_mark(out, o, today);
    } else {
        out << "Not set";
    }
    out << "</p>\n"
           "        <strong>Created</strong>\n"
           "        <p style=\"margin:0.25rem 0\">"
        << util::format_datetime(o.created_at)
        << "</p>\n"
           "      </div>\n"
           "    </div>\n";
}

void description_block(Html& out, const Order& o) {
    out << "    <div style=\"margin-bottom:1.5rem\">\n"
           "      <strong>Job Description</strong>\n"
           "      <p style=\"white-space: pre-wrap\">"
        << o.job_description
        << "</p>\n"
           "    </div>\n";
}

// A photo's thumbnail, leading to the photo like its name does. The size is
// the file's own, so the row does not move when the image arrives.
void thumbnail_link(Html& out, const Attachment& a, const storage::Thumbnail& t) {
    out << "        <a href=\"/uploads/" << a.filename << "\" target=\"_blank\" class=\"tw-thumb\"><img src=\"/uploads/"
        << t.name << "\" width=\"" << t.size.width << "\" height=\"" << t.size.height << "\" loading=\"lazy\" alt=\""
        << a.original_name << "\"></a>\n";
}

void attachment_list(Html& out, const Order& o, const std::vector<Attachment>& attachments,
                     const std::vector<std::optional<storage::Thumbnail>>& thumbnails) {
    if (attachments.empty()) {
        out << "    <p style=\"color:var(--pico-muted-color)\">No attachments yet.</p>\n";
        return;
    }
    out << "    <ul style=\"padding-left:0; list-style:none\">\n";
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const Attachment& a = attachments[i];
        out << "      <li style=\"display:flex; align-items:center; gap:1rem; margin-bottom:0.5rem\">\n";
        if (i < thumbnails.size() && thumbnails[i]) thumbnail_link(out, a, *thumbnails[i]);
        out << "        <a href=\"/uploads/"
            << a.filename << "\" target=\"_blank\">" << a.original_name
            << "</a>\n"
               "        <form method=\"post\" action=\"/orders/"
            << o.id << "/attachments/" << a.id
            << "/delete\" onsubmit=\"return confirm('Delete this attachment?')\" style=\"margin:0\">\n"
               "          <button type=\"submit\" class=\"outline danger\" style=\"padding:0.1rem 0.5rem; font-size:0.8em\">Delete</button>\n"
               "        </form>\n"
               "      </li>\n";
    }
    out << "    </ul>\n";
}

void upload_form(Html& out, const Order& o, std::uint64_t max_upload_bytes) {
    // The explicit button width keeps the stylesheet from stretching the
    // button across the row and squeezing the file chooser to nothing. The
    // text in the label names the chooser and tells the limit before a
    // large photo meets it. Offering images first makes phones offer their
    // camera beside their files; "*/*" refuses no other kind of file.
    out << "    <form method=\"post\" action=\"/orders/" << o.id
        << "/attachments\" enctype=\"multipart/form-data\" style=\"display:flex; gap:0.5rem; align-items:flex-end; margin-top:0.5rem\">\n"
           "      <label style=\"flex:1; margin:0\">\n"
           "        <span>Add files <small>(max "
        << util::format_byte_size(max_upload_bytes)
        << " in total)</small> <small class=\"tw-hint\">Large photos take a while to send over mobile data.</small></span>\n"
           "        <input type=\"file\" name=\"file\" multiple accept=\"image/*,application/pdf,*/*\" style=\"margin:0\">\n"
           "      </label>\n"
           "      <button type=\"submit\" style=\"width:auto\">Upload</button>\n"
           "    </form>\n";
}

void show_footer(Html& out, const Order& o) {
    out << "    <hr>\n"
           "    <div style=\"display:flex; gap:1rem; margin-top:1rem\">\n"
           "      <a href=\"/?status=open\">&larr; Back to orders</a>\n"
           "      <form method=\"post\" action=\"/orders/"
        << o.id
        << "/delete\" onsubmit=\"return confirm('Delete this order?')\" style=\"margin:0\">\n"
           "        <button type=\"submit\" class=\"outline danger\">Delete Order</button>\n"
           "      </form>\n"
           "    </div>\n";
}

// The four inputs of the form's grid; every value attribute is present, empty
// on a new order.
void order_inputs(Html& out, const Order* o) {
    const std::string due = o && o->due_date ? util::format_date(*o->due_date) : std::string();
    auto optional_text = [&](const std::optional<std::string> Order::*field) -> std::string_view {
        if (!o || !(o->*field)) return {};
        return *(o->*field);
    };
    out << "      <div style=\"display:grid; grid-template-columns:1fr 1fr; gap:1rem\">\n"
           "        <label>\n"
           "          Customer Name *\n"
           "          <input type=\"text\" name=\"customer_name\" required value=\""
        << (o ? std::string_view(o->customer_name) : std::string_view())
        << "\">\n"
           "        </label>\n"
           "        <label>\n"
           "          Due Date\n"
           "          <input type=\"date\" name=\"due_date\" value=\""
        << due
        << "\">\n"
           "        </label>\n"
           "        <label>\n"
           "          Phone\n"
           "          <input type=\"tel\" name=\"customer_phone\" value=\""
        << optional_text(&Order::customer_phone)
        << "\">\n"
           "        </label>\n"
           "        <label>\n"
           "          Email\n"
           "          <input type=\"email\" name=\"customer_email\" value=\""
        << optional_text(&Order::customer_email)
        << "\">\n"
           "        </label>\n"
           "      </div>\n"
           "      <label>\n"
           "        Job Description *\n"
           "        <textarea name=\"job_description\" rows=\"4\" required>";
    if (o) textarea_text(out, o->job_description);
    out << "</textarea>\n"
           "      </label>\n";
}

void status_select(Html& out, std::string_view current, Markup name = "status") {
    out << "      <label>\n"
           "        Status\n"
           "        <select name=\""
        << name << "\">\n";
    for (const auto& s : models::kStatuses) {
        out << "          <option value=\"" << s.value << "\"";
        if (current == s.value) out << " selected";
        out << ">" << s.label << "</option>\n";
    }
    out << "        </select>\n"
           "      </label>\n";
}

void form_buttons(Html& out, const Order* o) {
    out << "      <div style=\"display:flex; gap:1rem; margin-top:1rem\">\n";
    if (o) {
        out << "        <button type=\"submit\">Save Changes</button>\n"
               "        <a href=\"/orders/"
            << o->id << "\" role=\"button\" class=\"outline\">Cancel</a>\n";
    } else {
        out << "        <button type=\"submit\">Create Order</button>\n"
               "        <a href=\"/\" role=\"button\" class=\"outline\">Cancel</a>\n";
    }
    out << "      </div>\n";
}

}  // namespace

std::string render(const ListTemplate& t) {
    Html out;
    out.reserve(list_estimate(t.orders));
    open_page(out, "Orders", t.current_user);
    out << "    <div style=\"display:flex; justify-content:space-between; align-items:center; margin-bottom:1rem\">\n"
           "      <h2 style=\"margin:0\">Orders</h2>\n"
           "      <a href=\"/orders/new\" role=\"button\">+ New Order</a>\n"
           "    </div>\n";
    search_form(out, t.search, t.status_filter);
    filter_bar(out, t.status_filter);
    if (t.search && t.orders.empty()) {
        out << "    <p class=\"tw-count\">No orders match \xE2\x80\x9C" << *t.search << "\xE2\x80\x9D. ";
        clear_search_link(out, t.status_filter);
        out << "</p>\n";
    } else if (t.orders.empty()) {
        out << "    <p>No orders yet. <a href=\"/orders/new\">Create the first one.</a></p>\n";
    } else {
        if (t.search) {
            out << "    <p class=\"tw-count\">" << t.orders.size()
                << (t.orders.size() == 1 ? Markup(" order matches \xE2\x80\x9C") : Markup(" orders match \xE2\x80\x9C"))
                << *t.search << "\xE2\x80\x9D. ";
            clear_search_link(out, t.status_filter);
            out << "</p>\n";
        }
        list_table(out, t.orders, t.today);
    }
    close_page(out);
    return std::move(out).str();
}

std::string render(const ShowTemplate& t) {
    const Order& o = t.order;
    Html out;
    out.reserve(6144 + escaped_size(o.job_description) + t.attachments.size() * 960);
    open_page(out, "Order #" + std::to_string(o.id), t.current_user);
    show_heading(out, o);
    action_bar(out, o);
    contact_block(out, o, t.today);
    description_block(out, o);
    out << "    <hr>\n"
           "    <h3>Attachments</h3>\n";
    attachment_list(out, o, t.attachments, t.thumbnails);
    upload_form(out, o, t.max_upload_bytes);
    show_footer(out, o);
    close_page(out);
    return std::move(out).str();
}

std::string render(const FormTemplate& t) {
    const Order* o = t.order ? &*t.order : nullptr;
    Html out;
    out.reserve(4096 + (o ? o->job_description.size() + o->customer_name.size() : 0));
    open_page(out, o ? "Edit Order" : "New Order", t.current_user);
    if (o) {
        out << "    <h2>Edit Order #" << o->id << "</h2>\n";
    } else {
        out << "    <h2>New Order</h2>\n";
    }
    if (t.error) out << "    <p style=\"color:var(--pico-del-color)\">" << *t.error << "</p>\n";
    if (o) {
        out << "    <form method=\"post\" action=\"/orders/" << o->id << "/update\">\n";
    } else {
        out << "    <form method=\"post\" action=\"/orders\">\n";
    }
    order_inputs(out, o);
    if (o) {
        status_select(out, o->status);
    } else {
        // A walk-in job can start in progress. A posted `status` has always
        // been ignored on create, so this choice has a name of its own.
        status_select(out, models::kNewStatus, "initial_status");
    }
    form_buttons(out, o);
    out << "    </form>\n";
    close_page(out);
    return std::move(out).str();
}

namespace {

void sheet_row(Html& out, Markup label, std::string_view value) {
    out << "          <dt>" << label << "</dt><dd>" << value << "</dd>\n";
}

std::string hours_minutes(const util::DateTime& t) {
    std::string s = util::format_date(t.date) + " ";
    s += static_cast<char>('0' + t.hour / 10);
    s += static_cast<char>('0' + t.hour % 10);
    s += ':';
    s += static_cast<char>('0' + t.minute / 10);
    s += static_cast<char>('0' + t.minute % 10);
    return s;
}

}  // namespace

std::string render(const PrintTemplate& t) {
    const Order& o = t.order;
    constexpr std::string_view kNone = "\xE2\x80\x94";  // em dash
    Html out;
    out.reserve(4096 + o.job_description.size() + t.attachments.size() * 128);
    out << "<!DOCTYPE html>\n"
           "<html lang=\"en\">\n"
           "<head>\n"
           "  <meta charset=\"UTF-8\">\n"
           "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
           "  <title>Job sheet #"
        << o.id;
    if (!t.shop_name.empty()) out << " \xE2\x80\x94 " << t.shop_name;
    out << "</title>\n"
           "  <link rel=\"stylesheet\" href=\""
        << app_stylesheet_href()
        << "\">\n"
           "</head>\n"
           "<body>\n"
           "  <div class=\"tw-sheet\">\n"
           "    <p class=\"tw-screen-only\"><a href=\"/orders/"
        << o.id << "\">&larr; Back to order #" << o.id
        << "</a> \xC2\xB7 Print it with the browser (Ctrl+P).</p>\n"
           "    <header>\n"
           "      <div>\n"
           "        <div class=\"tw-shop\">"
        << t.shop_name
        << "</div>\n"
           "        <div>Job sheet</div>\n"
           "      </div>\n"
           "      <div class=\"tw-number\">#"
        << o.id
        << "</div>\n"
           "    </header>\n"
           "    <div class=\"tw-columns\">\n"
           "      <section>\n"
           "        <h2>Customer</h2>\n"
           "        <dl>\n";
    sheet_row(out, "Name", o.customer_name);
    sheet_row(out, "Phone", o.customer_phone ? std::string_view(*o.customer_phone) : kNone);
    sheet_row(out, "E-mail", o.customer_email ? std::string_view(*o.customer_email) : kNone);
    out << "        </dl>\n"
           "      </section>\n"
           "      <section>\n"
           "        <h2>Order</h2>\n"
           "        <dl>\n";
    sheet_row(out, "Status", models::status_label(o.status));
    sheet_row(out, "Due", o.due_date ? util::format_date(*o.due_date) : std::string("Not set"));
    sheet_row(out, "Created", util::format_datetime(o.created_at) + " UTC");
    sheet_row(out, "Created by", t.creator ? std::string_view(*t.creator) : kNone);
    out << "        </dl>\n"
           "      </section>\n"
           "    </div>\n"
           "    <h2>Job description</h2>\n"
           "    <p class=\"tw-description\">"
        << o.job_description
        << "</p>\n"
           "    <h2>Attachments</h2>\n";
    if (t.attachments.empty()) {
        out << "    <p>None</p>\n";
    } else {
        out << "    <ul>\n";
        for (const auto& a : t.attachments) out << "      <li>" << a.original_name << "</li>\n";
        out << "    </ul>\n";
    }
    out << "    <div class=\"tw-sign\">\n"
           "      <div>Received by</div>\n"
           "      <div>Customer signature</div>\n"
           "    </div>\n"
           "    <footer>Printed "
        << hours_minutes(t.printed_at)
        << "</footer>\n"
           "  </div>\n"
           "</body>\n"
           "</html>\n";
    return std::move(out).str();
}

std::string render(const UploadRefusedTemplate& t) {
    using Reason = UploadRefusedTemplate::Reason;
    const bool too_many = t.reason == Reason::too_many_files;
    Html out;
    out.reserve(4096);
    open_page(out, too_many ? "Too many files" : "Upload too large", t.current_user);
    if (too_many) {
        out << "    <h2>Too many files</h2>\n"
               "    <p>One upload may hold at most "
            << t.limit
            << ". The files before that were stored; the rest were not.</p>\n";
    } else {
        out << "    <h2>Upload too large</h2>\n"
               "    <p>One upload may be at most "
            << t.limit
            << " in total. The files that arrived whole before the limit were stored; the rest were not.</p>\n";
    }
    out << "    <p><a href=\"/orders/" << t.order_id << "\">Back to order #" << t.order_id << "</a></p>\n";
    close_page(out);
    return std::move(out).str();
}

}  // namespace tarnwick::templates::orders
