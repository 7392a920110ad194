#include "templates/admin.hpp"

#include "templates/html.hpp"
#include "templates/layout.hpp"
#include "util/datetime.hpp"

namespace tarnwick::templates::admin {

namespace {

void user_row(Html& out, const User& u, const User& current_user, std::string& confirm) {
    out << "          <tr>\n"
           "            <td>"
        << u.name
        << "</td>\n"
           "            <td>"
        << u.email
        << "</td>\n"
           "            <td>"
        << u.role
        << "</td>\n"
           "            <td>"
        << util::format_datetime(u.created_at)
        << "</td>\n"
           "            <td style=\"display:flex; gap:0.5rem\">\n"
           "              <a href=\"/admin/users/"
        << u.id << "/edit\">Edit</a>\n";
    // No delete button on one's own row: the handler refuses it anyway.
    if (u.id != current_user.id) {
        // The name sits inside a script string inside an attribute: first
        // escaped for the script, then the whole attribute for HTML, so
        // the dialog shows the name exactly as stored.
        confirm.assign("return confirm('Delete user ");
        confirm.append(js_string_body(u.name));
        confirm.append("?')");
        out << "              <form method=\"post\" action=\"/admin/users/" << u.id << "/delete\" onsubmit=\""
            << confirm
            << "\" style=\"margin:0\">\n"
               "                <button type=\"submit\" class=\"outline danger\" style=\"padding:0.1rem 0.5rem; font-size:0.8em\">Delete</button>\n"
               "              </form>\n";
    }
    out << "            </td>\n"
           "          </tr>\n";
}

// Name, e-mail and role; empty on the new-user form.
void identity_fields(Html& out, const User* u) {
    // Only the exact stored role "admin" selects Admin; anything else shows User.
    const bool admin = u && models::user::is_admin(*u);
    out << "      <label>\n"
           "        Name *\n"
           "        <input type=\"text\" name=\"name\" required value=\""
        << (u ? std::string_view(u->name) : std::string_view())
        << "\">\n"
           "      </label>\n"
           "      <label>\n"
           "        Email *\n"
           "        <input type=\"email\" name=\"email\" required value=\""
        << (u ? std::string_view(u->email) : std::string_view())
        << "\">\n"
           "      </label>\n"
           "      <label>\n"
           "        Role\n"
           "        <select name=\"role\">\n"
        << (admin ? Markup("          <option value=\"user\">User</option>\n"
                           "          <option value=\"admin\" selected>Admin</option>\n")
                  : Markup("          <option value=\"user\" selected>User</option>\n"
                           "          <option value=\"admin\">Admin</option>\n"))
        << "        </select>\n"
           "      </label>\n";
}

// Always a password for another account (or a new one of one's own): a
// password manager must not offer to fill in the administrator's current one.
void password_field(Html& out, bool editing) {
    out << "      <label>\n";
    if (editing) {
        out << "        Password (leave blank to keep current)\n"
               "        <input type=\"password\" name=\"password\" autocomplete=\"new-password\">\n";
    } else {
        out << "        Password *\n"
               "        <input type=\"password\" name=\"password\" required autocomplete=\"new-password\">\n";
    }
    out << "      </label>\n";
}

}  // namespace

std::string render(const UserListTemplate& t) {
    Html out;
    std::size_t estimate = 4096;
    for (const auto& u : t.users) estimate += 720 + 2 * u.name.size() + u.email.size();
    out.reserve(estimate);
    open_page(out, "Users", t.current_user);
    out << "    <div style=\"display:flex; justify-content:space-between; align-items:center; margin-bottom:1rem\">\n"
           "      <h2 style=\"margin:0\">Users</h2>\n"
           "      <a href=\"/admin/users/new\" role=\"button\">+ New User</a>\n"
           "    </div>\n"
           "    <div class=\"overflow-auto tw-users\">\n"
           "    <figure>\n"
           "      <table>\n"
           "        <thead>\n"
           "          <tr><th>Name</th><th>Email</th><th>Role</th><th>Created</th><th></th></tr>\n"
           "        </thead>\n"
           "        <tbody>\n";
    std::string confirm;
    for (const auto& u : t.users) user_row(out, u, t.current_user, confirm);
    out << "        </tbody>\n"
           "      </table>\n"
           "    </figure>\n"
           "    </div>\n";
    close_page(out);
    return std::move(out).str();
}

std::string render(const UserFormTemplate& t) {
    const User* u = t.edited_user ? &*t.edited_user : nullptr;
    Html out;
    out.reserve(4096);
    open_page(out, u ? "Edit User" : "New User", t.current_user);
    out << (u ? Markup("    <h2>Edit User</h2>\n") : Markup("    <h2>New User</h2>\n"));
    if (t.error) out << "    <p style=\"color:var(--pico-del-color)\">" << *t.error << "</p>\n";
    if (u) {
        out << "    <form method=\"post\" style=\"max-width: 480px\" action=\"/admin/users/" << u->id
            << "/update\">\n";
    } else {
        out << "    <form method=\"post\" style=\"max-width: 480px\" action=\"/admin/users\">\n";
    }
    identity_fields(out, u);
    password_field(out, u != nullptr);
    out << "      <div style=\"display:flex; gap:1rem; margin-top:1rem\">\n"
        << (u ? Markup("        <button type=\"submit\">Save Changes</button>\n")
              : Markup("        <button type=\"submit\">Create User</button>\n"))
        << "        <a href=\"/admin/users\" role=\"button\" class=\"outline\">Cancel</a>\n"
           "      </div>\n"
           "    </form>\n";
    close_page(out);
    return std::move(out).str();
}

}  // namespace tarnwick::templates::admin
