#include "templates/admin.hpp"

#include "templates/html.hpp"
#include "templates/layout.hpp"
#include "util/datetime.hpp"

namespace tarnwick::templates::admin {

namespace {

using models::lockout::Lockout;

const Lockout* lockout_of(const std::vector<Lockout>& lockouts, std::int64_t user_id) {
    for (const auto& l : lockouts) {
        if (l.user_id == user_id) return &l;
    }
    return nullptr;
}

// A locked-out account says so next to its name, with who locked it and
// when if that was recorded.
void locked_mark(Html& out, const Lockout* lockout) {
    out << " <span class=\"tw-locked\">locked</span>";
    if (lockout) {
        out << "<small class=\"tw-lock-detail\">" << util::format_datetime(lockout->locked_at) << " by "
            << lockout->locked_by_name << "</small>";
    }
}

// A form that posts to /admin/users/{id}/{action} once the browser's dialog
// has asked `question` (which ends in the user's name and "?").
void confirmed_button(Html& out, const User& u, Markup action, std::string_view question, Markup button_class,
                      Markup label, std::string& confirm) {
    // The name sits inside a script string inside an attribute: first
    // escaped for the script, then the whole attribute for HTML, so the
    // dialog shows the name exactly as stored.
    confirm.assign("return confirm('");
    confirm.append(question);
    confirm.append(js_string_body(u.name));
    confirm.append("?')");
    out << "              <form method=\"post\" action=\"/admin/users/" << u.id << "/" << action << "\" onsubmit=\""
        << confirm << "\" style=\"margin:0\">\n"
        << "                <button type=\"submit\" class=\"" << button_class
        << "\" style=\"padding:0.1rem 0.5rem; font-size:0.8em\">" << label
        << "</button>\n"
           "              </form>\n";
}

void user_row(Html& out, const User& u, const UserListTemplate& t, std::string& confirm) {
    const bool locked = models::lockout::is_locked_out(u);
    out << "          <tr>\n"
           "            <td>"
        << u.name;
    if (locked) locked_mark(out, lockout_of(t.lockouts, u.id));
    out << "</td>\n"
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
    // No lock-out or delete button on one's own row: the handlers refuse
    // both anyway. A locked account is unlocked on its edit form.
    if (u.id != t.current_user.id) {
        if (!locked) {
            confirmed_button(out, u, "lock", "Lock out ", "outline secondary", "Lock out", confirm);
        }
        confirmed_button(out, u, "delete", "Delete user ", "outline danger", "Delete", confirm);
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
    for (const auto& u : t.users) estimate += 1100 + 3 * u.name.size() + u.email.size();
    out.reserve(estimate);
    open_page(out, "Users", t.current_user);
    out << "    <div style=\"display:flex; justify-content:space-between; align-items:center; margin-bottom:1rem\">\n"
           "      <h2 style=\"margin:0\">Users</h2>\n"
           "      <a href=\"/admin/users/new\" role=\"button\">+ New User</a>\n"
           "    </div>\n";
    if (t.notice) out << "    <p class=\"tw-notice\" role=\"status\">" << *t.notice << "</p>\n";
    out << "    <div class=\"overflow-auto tw-users\">\n"
           "    <figure>\n"
           "      <table>\n"
           "        <thead>\n"
           "          <tr><th>Name</th><th>Email</th><th>Role</th><th>Created</th><th></th></tr>\n"
           "        </thead>\n"
           "        <tbody>\n";
    std::string confirm;
    for (const auto& u : t.users) user_row(out, u, t, confirm);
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
    if (u && models::lockout::is_locked_out(*u)) {
        out << "    <p class=\"tw-notice\">This account is locked out: it cannot sign in. A new password unlocks "
               "it.</p>\n";
    }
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
