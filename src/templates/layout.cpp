#include "templates/layout.hpp"

#include <array>
#include <cstdint>

namespace tarnwick::templates {

namespace {

constexpr std::string_view kAppStylesheetPath = "/assets/tarnwick.css";

constexpr std::string_view kAppStylesheet = R"css(/* Tarnwick: rules beside the frame's inline ones, loaded after them. */
:root {
  --tw-danger: #b91c1c;
  --tw-danger-hover: #991b1b;
  --tw-danger-tint: #fef2f2;
  --tw-late: #b91c1c;
  --tw-today: #92400e;
  --tw-focus: #1d4ed8;
}
@media (prefers-color-scheme: dark) {
  :root:not([data-theme=light]) {
    --tw-danger: #f87171;
    --tw-danger-hover: #fca5a5;
    --tw-danger-tint: transparent;
    --tw-late: #f87171;
    --tw-today: #fbbf24;
    --tw-focus: #93c5fd;
  }
}

/* A focus ring that shows on every control: 2px, offset, high contrast. */
:is(a, button, input, select, textarea, summary, [role=button], [tabindex]):focus-visible {
  outline: 2px solid var(--tw-focus);
  outline-offset: 2px;
}

/* Delete buttons: red text and border (the outline style paints no background). */
:is(button, [type=submit], [role=button]).outline.danger {
  --pico-background-color: transparent;
  --pico-color: var(--tw-danger);
  --pico-border-color: var(--tw-danger);
}
:is(button, [type=submit], [role=button]).outline.danger:is(:hover, :active, :focus) {
  --pico-background-color: var(--tw-danger-tint);
  --pico-color: var(--tw-danger-hover);
  --pico-border-color: var(--tw-danger-hover);
}

/* The sign-out button on the line of the navigation links. */
nav li form { display: flex; align-items: center; }
nav li [type=submit] { margin-bottom: 0; }

/* Save and Cancel (and their kind) side by side at one height. */
form > div[style*="display:flex"] > [type=submit] { margin-bottom: 0; }

/* Dates and badges never break inside themselves. */
[class^="status-"], [class*=" status-"], .tw-mark, .tw-orders td:nth-child(4), .tw-users td:nth-child(4) {
  white-space: nowrap;
}

/* Tables scroll in their own box, never the page. */
.overflow-auto > figure { margin-bottom: var(--pico-spacing); }

/* The user table's action cell stays a table cell, so it keeps the row border. */
.tw-users td:last-child { display: table-cell !important; white-space: nowrap; }
.tw-users td:last-child > * { display: inline-block; vertical-align: middle; margin: 0 0.5rem 0 0; }

/* Lateness marks: text first, colour second. */
.tw-mark { display: inline-block; font-size: 0.8em; font-weight: 600; }
.tw-late { color: var(--tw-late); }
.tw-today { color: var(--tw-today); }

/* Search above the filter bar. */
.tw-search { margin-bottom: 0.75rem; }
.tw-search > input[type=search] { flex: 1 1 auto; min-width: 0; }
.tw-search > button { flex: 0 0 auto; width: auto; }
.tw-count { margin-bottom: 1rem; }
.tw-sr-only {
  position: absolute; width: 1px; height: 1px; padding: 0; margin: -1px;
  overflow: hidden; clip: rect(0, 0, 0, 0); white-space: nowrap; border: 0;
}

/* Status buttons and the job sheet link on the detail page. */
.tw-actions { display: flex; flex-wrap: wrap; gap: 0.5rem; align-items: center; margin-bottom: 1.5rem; }
.tw-actions form { margin: 0; }
.tw-actions button, .tw-actions [role=button] {
  width: auto; margin: 0; padding: 0.35rem 0.9rem; font-size: 0.9em;
}

/* The list's phone link looks like the muted text it replaces. */
.tw-orders small a { color: inherit; text-decoration: underline dotted; white-space: nowrap; }

/* Phones: short rows, nothing wider than the screen. */
@media (max-width: 599.98px) {
  nav { padding: 0.5rem 0.6rem; font-size: 0.9rem; }
  nav li { padding: 0.5rem 0.2rem; }
  nav ul:first-of-type { margin-left: -0.2rem; }
  nav ul:last-of-type { margin-right: -0.2rem; }
  nav, nav ul { flex-wrap: nowrap; white-space: nowrap; min-width: 0; }
  nav li form button {
    max-width: 8.5rem; overflow: hidden; text-overflow: ellipsis;
    padding: 0.2rem 0.5rem !important;
  }
  main.container { padding-left: 0.75rem; padding-right: 0.75rem; }

  .tw-orders thead { display: none; }
  .tw-orders table, .tw-orders tbody { display: block; }
  .tw-orders tr {
    display: grid;
    grid-template-columns: auto minmax(0, 1fr) auto;
    grid-template-areas: "id customer status" "desc desc desc" "due due edit";
    column-gap: 0.6rem;
    padding: 0.6rem 0;
    border-bottom: var(--pico-border-width) solid var(--pico-table-border-color);
  }
  .tw-orders td { display: block; padding: 0; border: 0; background: none; overflow-wrap: anywhere; }
  .tw-orders td:nth-child(1) { grid-area: id; font-weight: 600; }
  .tw-orders td:nth-child(2) { grid-area: customer; }
  .tw-orders td:nth-child(3) {
    grid-area: desc;
    display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 2; line-clamp: 2;
    overflow: hidden; font-size: 0.9em; color: var(--pico-muted-color);
  }
  .tw-orders td:nth-child(4) { grid-area: due; font-size: 0.9em; }
  .tw-orders td:nth-child(5) { grid-area: status; }
  .tw-orders td:nth-child(6) { grid-area: edit; text-align: right; }
  .tw-orders small a { color: var(--pico-primary); text-decoration: underline; }

  .tw-search button { padding-left: 0.75rem; padding-right: 0.75rem; }
  /* The detail page's two columns become one. */
  main [style*="grid-template-columns: 1fr 1fr"], main [style*="grid-template-columns:1fr 1fr"] {
    grid-template-columns: 1fr !important;
    gap: 0 !important;
  }
  main h2 { font-size: 1.4rem; }
}

/* Paper: no navigation, forms or buttons; the list as a compact table. */
@media print {
  nav, form, button, [role=button], .tw-search, .tw-actions, .tw-screen-only { display: none !important; }
  main.container { max-width: none; margin: 0 !important; padding: 0; }
  .overflow-auto { overflow: visible; }
  .tw-orders table { font-size: 9pt; }
  .tw-orders th, .tw-orders td { padding: 0.15rem 0.4rem; }
  .tw-orders td:nth-child(6), .tw-orders th:nth-child(6) { display: none; }
  a { color: inherit !important; text-decoration: none !important; }
  [class^="status-"], [class*=" status-"] { padding: 0 !important; background: none !important; }
}

/* The job sheet: a page of its own, for A4 and Letter alike. */
@page { margin: 14mm; }
.tw-sheet {
  max-width: 180mm; margin: 0 auto; padding: 1.5rem 1rem;
  font: 11pt/1.4 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  color: #111; background: #fff;
}
.tw-sheet header { display: flex; justify-content: space-between; align-items: flex-end; gap: 1rem;
  border-bottom: 2px solid #111; padding-bottom: 0.5rem; margin-bottom: 1rem; }
.tw-sheet .tw-shop { font-size: 14pt; font-weight: 700; }
.tw-sheet .tw-number { font-size: 30pt; font-weight: 800; line-height: 1; }
.tw-sheet h2 { font-size: 10pt; text-transform: uppercase; letter-spacing: 0.05em; color: #444;
  margin: 1rem 0 0.3rem; }
.tw-sheet dl { display: grid; grid-template-columns: max-content 1fr; gap: 0.2rem 1rem; margin: 0; }
.tw-sheet dt { font-weight: 600; }
.tw-sheet dd { margin: 0; overflow-wrap: anywhere; }
.tw-sheet .tw-columns { display: grid; grid-template-columns: 1fr 1fr; gap: 1.5rem; }
.tw-sheet .tw-description { white-space: pre-wrap; overflow-wrap: anywhere; border: 1px solid #999;
  padding: 0.5rem 0.7rem; min-height: 5rem; margin: 0; }
.tw-sheet ul { margin: 0; padding-left: 1.2rem; }
.tw-sheet .tw-sign { display: grid; grid-template-columns: 1fr 1fr; gap: 2rem; margin-top: 2.5rem; }
.tw-sheet .tw-sign div { border-top: 1px solid #111; padding-top: 0.3rem; font-size: 9pt; }
.tw-sheet footer { margin-top: 1.5rem; font-size: 8pt; color: #555; }
.tw-sheet .tw-screen-only { margin-bottom: 1rem; font-size: 10pt; }
@media (max-width: 599.98px) {
  .tw-sheet .tw-columns, .tw-sheet .tw-sign { grid-template-columns: 1fr; }
  .tw-sheet header { flex-wrap: wrap; }
}
@media print {
  .tw-sheet { max-width: none; padding: 0; }
  .tw-sheet .tw-columns, .tw-sheet .tw-sign { grid-template-columns: 1fr 1fr; }
}
)css";

// 32-bit FNV-1a: enough to tell one version of the sheet from the next.
constexpr std::uint32_t fnv1a(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

constexpr std::array<char, kAppStylesheetPath.size() + 11> kAppStylesheetHref = [] {
    std::array<char, kAppStylesheetPath.size() + 11> href{};
    std::size_t n = 0;
    for (char c : kAppStylesheetPath) href[n++] = c;
    for (char c : std::string_view("?v=")) href[n++] = c;
    const std::uint32_t h = fnv1a(kAppStylesheet);
    for (int shift = 28; shift >= 0; shift -= 4) href[n++] = "0123456789abcdef"[(h >> shift) & 15];
    return href;
}();

}  // namespace

std::string_view app_stylesheet() { return kAppStylesheet; }
std::string_view app_stylesheet_path() { return kAppStylesheetPath; }
std::string_view app_stylesheet_href() { return {kAppStylesheetHref.data(), kAppStylesheetHref.size()}; }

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
           "      <li><strong><a href=\"/\" style=\"text-decoration:none\">Tarnwick</a></strong></li>\n"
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

std::string render_page(std::string_view title, const User& current_user, const Html& content) {
    Html out;
    out.reserve(content.size() + 2048);
    open_page(out, title, current_user);
    out << content;
    close_page(out);
    return std::move(out).str();
}

}  // namespace tarnwick::templates
