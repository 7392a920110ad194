#include "templates/login.hpp"

#include "templates/html.hpp"
#include "templates/layout.hpp"

namespace tarnwick::templates {

// A standalone document (no frame: nobody is signed in yet). Its bytes are
// fixed, down to the blank lines and the missing final line feed; the
// autocomplete hints tell password managers which account and which
// password these fields are.
std::string render(const LoginTemplate& t) {
    Html out;
    out.reserve(1536);
    out << "<!DOCTYPE html>\n"
           "<html lang=\"en\">\n"
           "<head>\n"
           "  <meta charset=\"UTF-8\">\n"
           "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
           "  <title>Sign In \xE2\x80\x94 Tarnwick</title>\n"  // em dash
           "  "
        << kStylesheetLink
        << "\n"
           "</head>\n"
           "<body>\n"
           "  <main class=\"container\" style=\"max-width: 420px; margin-top: 4rem\">\n"
           "    <h2>Tarnwick</h2>\n"
           "    \n";
    if (t.error) {
        out << "      <p style=\"color: var(--pico-del-color)\">" << *t.error
            << "</p>\n"
               "    \n";
    }
    out << "    <form method=\"post\" action=\"/login\">\n"
           "      <label>\n"
           "        Email\n"
           "        <input type=\"email\" name=\"email\" required autofocus autocomplete=\"username\">\n"
           "      </label>\n"
           "      <label>\n"
           "        Password\n"
           "        <input type=\"password\" name=\"password\" required autocomplete=\"current-password\">\n"
           "      </label>\n"
           "      <button type=\"submit\">Sign In</button>\n"
           "    </form>\n"
           "  </main>\n"
           "</body>\n"
           "</html>";
    return std::move(out).str();
}

}  // namespace tarnwick::templates
