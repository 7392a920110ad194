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
        estimate += 720 + o.customer_name.size() + o.job_description.size() +
                    (o.customer_phone ? o.customer_phone->size() + 64 : 0);
    }
    return estimate;
}

void filter_link(Html& out, std::string_view status, std::string_view label, bool bold) {
    out << "<a href=\"/";
    if (!status.empty()) out << "?status=" << status;
    out << (bold ? Markup("\" style=\"font-weight:bold\">") : Markup("\">")) << label << "</a>";
}

// "All" and one link per status; the filter value is only compared, never
// written into the page.
void filter_bar(Html& out, const std::optional<std::string>& status_filter) {
    out << "    <div style=\"margin-bottom: 1rem\">\n      ";
    filter_link(out, {}, "All", !status_filter);
    for (const auto& s : models::kStatuses) {
        out << "&nbsp;\xC2\xB7&nbsp;";  // middle dot
        filter_link(out, s.value, s.label, status_filter == s.value);
    }
    out << "\n    </div>\n";
}

void list_row(Html& out, const Order& o) {
    out << "          <tr>\n"
           "            <td><a href=\"/orders/"
        << o.id << "\">" << o.id
        << "</a></td>\n"
           "            <td>"
        << o.customer_name;
    if (o.customer_phone) {
        out << "<br><small style=\"color:var(--pico-muted-color)\">" << *o.customer_phone << "</small>";
    }
    out << "</td>\n"
           "            <td>"
        << o.job_description
        << "</td>\n"
           "            <td>";
    if (o.due_date) {
        out << util::format_date(*o.due_date);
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

void list_table(Html& out, const std::vector<Order>& orders) {
    out << "    <figure>\n"
           "      <table>\n"
           "        <thead>\n"
           "          <tr><th>#</th><th>Customer</th><th>Description</th><th>Due</th><th>Status</th><th></th></tr>\n"
           "        </thead>\n"
           "        <tbody>\n";
    for (const auto& o : orders) list_row(out, o);
    out << "        </tbody>\n"
           "      </table>\n"
           "    </figure>\n";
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

// Name, phone and e-mail on the left; due and creation dates on the right.
void contact_block(Html& out, const Order& o) {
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

void attachment_list(Html& out, const Order& o, const std::vector<Attachment>& attachments) {
    if (attachments.empty()) {
        out << "    <p style=\"color:var(--pico-muted-color)\">No attachments yet.</p>\n";
        return;
    }
    out << "    <ul style=\"padding-left:0; list-style:none\">\n";
    for (const auto& a : attachments) {
        out << "      <li style=\"display:flex; align-items:center; gap:1rem; margin-bottom:0.5rem\">\n"
               "        <a href=\"/uploads/"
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
    // large photo meets it.
    out << "    <form method=\"post\" action=\"/orders/" << o.id
        << "/attachments\" enctype=\"multipart/form-data\" style=\"display:flex; gap:0.5rem; align-items:flex-end; margin-top:0.5rem\">\n"
           "      <label style=\"flex:1; margin:0\">\n"
           "        <span>Add files <small>(max "
        << util::format_byte_size(max_upload_bytes)
        << " in total)</small></span>\n"
           "        <input type=\"file\" name=\"file\" multiple style=\"margin:0\">\n"
           "      </label>\n"
           "      <button type=\"submit\" style=\"width:auto\">Upload</button>\n"
           "    </form>\n";
}

void show_footer(Html& out, const Order& o) {
    out << "    <hr>\n"
           "    <div style=\"display:flex; gap:1rem; margin-top:1rem\">\n"
           "      <a href=\"/\">&larr; Back to orders</a>\n"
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

void status_select(Html& out, std::string_view current) {
    out << "      <label>\n"
           "        Status\n"
           "        <select name=\"status\">\n";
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
    filter_bar(out, t.status_filter);
    if (t.orders.empty()) {
        out << "    <p>No orders yet. <a href=\"/orders/new\">Create the first one.</a></p>\n";
    } else {
        list_table(out, t.orders);
    }
    close_page(out);
    return std::move(out).str();
}

std::string render(const ShowTemplate& t) {
    const Order& o = t.order;
    Html out;
    out.reserve(6144 + o.job_description.size() + t.attachments.size() * 640);
    open_page(out, "Order #" + std::to_string(o.id), t.current_user);
    show_heading(out, o);
    contact_block(out, o);
    description_block(out, o);
    out << "    <hr>\n"
           "    <h3>Attachments</h3>\n";
    attachment_list(out, o, t.attachments);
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
    if (o) status_select(out, o->status);
    form_buttons(out, o);
    out << "    </form>\n";
    close_page(out);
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
