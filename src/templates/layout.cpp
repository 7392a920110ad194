#include "templates/layout.hpp"

#include <string>

namespace tarnwick::templates {

namespace {

constexpr std::string_view kAppStylesheetPath = "/assets/tarnwick.css";

}  // namespace

namespace embedded {
// assets/tarnwick.css byte for byte, and eight hex digits of its 32-bit
// FNV-1a digest: both written at build time (scripts/embed_stylesheet.cmake).
extern const std::string_view kAppStylesheet;
extern const std::string_view kAppStylesheetDigest;
}  // namespace embedded

std::string_view app_stylesheet() { return embedded::kAppStylesheet; }
std::string_view app_stylesheet_path() { return kAppStylesheetPath; }
std::string_view app_stylesheet_href() {
    static const std::string href =
        std::string(kAppStylesheetPath) + "?v=" + std::string(embedded::kAppStylesheetDigest);
    return href;
}

void open_page(Html& out, std::string_view title, const User& current_user) {
    out << "<!DOCTYPE html>\n"
           "<html lang=\"en\">\n"
           "<head>\n"
           "  <meta charset=\"UTF-8\">\n"
           "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
           "  <title>"
        << title
        << " \xE2\x80\x94 Tarnwick</title>\n"  // em dash
           "  "
        << kStylesheetLink
        << "\n"
           "  <style>\n"
           "    nav { padding: 0.75rem 1rem; border-bottom: 1px solid var(--pico-muted-border-color); }\n"
           "    nav ul { margin: 0; }\n"
           "    .status-new     { background: #dbeafe; color: #1e40af; border-radius: 4px; padding: 2px 8px; font-size: 0.85em; font-weight: 600; }\n"
           "    .status-wip     { background: #fef9c3; color: #854d0e; border-radius: 4px; padding: 2px 8px; font-size: 0.85em; font-weight: 600; }\n"
           "    .status-completed { background: #dcfce7; color: #166534; border-radius: 4px; padding: 2px 8px; font-size: 0.85em; font-weight: 600; }\n"
           "    .danger { --pico-background-color: #ef4444; }\n"
           "  </style>\n"
           "  <link rel=\"stylesheet\" href=\""
        << app_stylesheet_href()
        << "\">\n"
           "</head>\n"
           "<body>\n"
           "  <nav>\n"
           "    <ul>\n"
           "      <li><strong><a href=\""
        << kHomePath
        << "\" style=\"text-decoration:none\">Tarnwick</a></strong></li>\n"
           "    </ul>\n"
           "    <ul>\n"
           "      <li><a href=\"/orders/new\">+ New Order</a></li>\n";
    // Exactly "admin": the guard of the administration routes makes the same test.
    if (models::user::is_admin(current_user)) out << "      <li><a href=\"/admin/users\">Users</a></li>\n";
    out << "      <li>\n"
           "        <form method=\"post\" action=\"/logout\" style=\"margin:0\">\n"
           "          <button type=\"submit\" class=\"outline\" style=\"padding: 0.25rem 0.75rem; font-size: 0.85em\">Sign out ("
        << current_user.name
        << ")</button>\n"
           "        </form>\n"
           "      </li>\n"
           "    </ul>\n"
           "  </nav>\n"
           "  <main class=\"container\" style=\"margin-top: 1.5rem\">\n";
}

void close_page(Html& out) {
    out << "  </main>\n"
           "</body>\n"
           "</html>\n";
}

}  // namespace tarnwick::templates
