#include "templates/orders.hpp"

#include <array>

#include "templates/html.hpp"
#include "templates/layout.hpp"
#include "util/datetime.hpp"

namespace tarnwick::templates::orders {

namespace {

// Anything that is neither "new" nor "wip" reads as completed, like the
// work order of the list.
std::string_view label_of(std::string_view status) {
    if (status == "new") return "New";
    if (status == "wip") return "In Progress";
    return "Completed";
}

void status_badge(Html& out, std::string_view status) {
    out << "<span class=\"status-" << status << "\">" << label_of(status) << "</span>";
}

// Textarea content loses one leading line break to the HTML parser; a
// description that starts with one keeps it only if we write an extra one.
void textarea_text(Html& out, std::string_view text) {
    if (!text.empty() && (text.front() == '\n' || text.front() == '\r')) out << "\n";
    out << text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Order list

std::string render(const ListTemplate& t) {
    Html out;
    std::size_t estimate = 4096;
    for (const auto& o : t.orders) {
        estimate += 720 + o.customer_name.size() + o.job_description.size() +
                    (o.customer_phone ? o.customer_phone->size() + 64 : 0);
    }
    out.reserve(estimate);
    open_page(out, "Orders", t.current_user);

    out << "    <div style=\"display:flex; justify-content:space-between; align-items:center; margin-bottom:1rem\">\n"
           "      <h2 style=\"margin:0\">Orders</h2>\n"
           "      <a href=\"/orders/new\" role=\"button\">+ New Order</a>\n"
           "    </div>\n";

    // The filter value is only compared; it is never written into the page.
    const std::string_view filter = t.status_filter ? std::string_view(*t.status_filter) : std::string_view();
    const bool all = !t.status_filter.has_value();
    auto filter_link = [&](Markup open_plain, Markup open_bold, bool bold, Markup text) {
        out << (bold ? open_bold : open_plain) << text << "</a>";
    };
    out << "    <div style=\"margin-bottom: 1rem\">\n      ";
    filter_link("<a href=\"/\">", "<a href=\"/\" style=\"font-weight:bold\">", all, "All");
    out << "&nbsp;\xC2\xB7&nbsp;";  // middle dot
    filter_link("<a href=\"/?status=new\">", "<a href=\"/?status=new\" style=\"font-weight:bold\">",
                !all && filter == "new", "New");
    out << "&nbsp;\xC2\xB7&nbsp;";
    filter_link("<a href=\"/?status=wip\">", "<a href=\"/?status=wip\" style=\"font-weight:bold\">",
                !all && filter == "wip", "In Progress");
    out << "&nbsp;\xC2\xB7&nbsp;";
    filter_link("<a href=\"/?status=completed\">",
                "<a href=\"/?status=completed\" style=\"font-weight:bold\">",
                !all && filter == "completed", "Completed");
    out << "\n    </div>\n";

    if (t.orders.empty()) {
        out << "    <p>No orders yet. <a href=\"/orders/new\">Create the first one.</a></p>\n";
        close_page(out);
        return std::move(out).str();
    }

    out << "    <figure>\n"
           "      <table>\n"
           "        <thead>\n"
           "          <tr><th>#</th><th>Customer</th><th>Description</th><th>Due</th><th>Status</th><th></th></tr>\n"
           "        </thead>\n"
           "        <tbody>\n";
    for (const auto& o : t.orders) {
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
    out << "        </tbody>\n"
           "      </table>\n"
           "    </figure>\n";
    close_page(out);
    return std::move(out).str();
}

// ---------------------------------------------------------------------------
// Order detail

std::string render(const ShowTemplate& t) {
    const Order& o = t.order;
    Html out;
    out.reserve(6144 + o.job_description.size() + t.attachments.size() * 640);
    const std::string title = "Order #" + std::to_string(o.id);
    open_page(out, title, t.current_user);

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

    out << "    <div style=\"margin-bottom:1.5rem\">\n"
           "      <strong>Job Description</strong>\n"
           "      <p style=\"white-space: pre-wrap\">"
        << o.job_description
        << "</p>\n"
           "    </div>\n"
           "    <hr>\n"
           "    <h3>Attachments</h3>\n";

    if (t.attachments.empty()) {
        out << "    <p style=\"color:var(--pico-muted-color)\">No attachments yet.</p>\n";
    } else {
        out << "    <ul style=\"padding-left:0; list-style:none\">\n";
        for (const auto& a : t.attachments) {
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

    // The explicit button width keeps the stylesheet from stretching the
    // button across the row and squeezing the file chooser to nothing.
    out << "    <form method=\"post\" action=\"/orders/" << o.id
        << "/attachments\" enctype=\"multipart/form-data\" style=\"display:flex; gap:0.5rem; align-items:flex-end; margin-top:0.5rem\">\n"
           "      <label style=\"flex:1; margin:0\">\n"
           "        <input type=\"file\" name=\"file\" style=\"margin:0\">\n"
           "      </label>\n"
           "      <button type=\"submit\" style=\"width:auto\">Upload</button>\n"
           "    </form>\n"
           "    <hr>\n"
           "    <div style=\"display:flex; gap:1rem; margin-top:1rem\">\n"
           "      <a href=\"/\">&larr; Back to orders</a>\n"
           "      <form method=\"post\" action=\"/orders/"
        << o.id
        << "/delete\" onsubmit=\"return confirm('Delete this order?')\" style=\"margin:0\">\n"
           "        <button type=\"submit\" class=\"outline danger\">Delete Order</button>\n"
           "      </form>\n"
           "    </div>\n";
    close_page(out);
    return std::move(out).str();
}

// ---------------------------------------------------------------------------
// Order form (create and edit)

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

    if (o) {
        out << "      <label>\n"
               "        Status\n"
               "        <select name=\"status\">\n";
        static constexpr std::array<std::string_view, 3> kValues{"new", "wip", "completed"};
        static constexpr std::array<Markup, 3> kOptions{
            "          <option value=\"new\"", "          <option value=\"wip\"",
            "          <option value=\"completed\""};
        for (std::size_t i = 0; i < kValues.size(); ++i) {
            out << kOptions[i];
            if (o->status == kValues[i]) out << " selected";
            out << ">" << label_of(kValues[i]) << "</option>\n";
        }
        out << "        </select>\n"
               "      </label>\n";
    }

    out << "      <div style=\"display:flex; gap:1rem; margin-top:1rem\">\n";
    if (o) {
        out << "        <button type=\"submit\">Save Changes</button>\n"
               "        <a href=\"/orders/"
            << o->id << "\" role=\"button\" class=\"outline\">Cancel</a>\n";
    } else {
        out << "        <button type=\"submit\">Create Order</button>\n"
               "        <a href=\"/\" role=\"button\" class=\"outline\">Cancel</a>\n";
    }
    out << "      </div>\n"
           "    </form>\n";
    close_page(out);
    return std::move(out).str();
}

}  // namespace tarnwick::templates::orders
