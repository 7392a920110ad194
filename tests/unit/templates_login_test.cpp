#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "templates/login.hpp"

namespace {

using tarnwick::templates::LoginTemplate;
using tarnwick::templates::render;

using Line = std::pair<int, std::string>;  // indent, text

// The document, line by line; a message adds two lines after the blank line
// under the heading. The inputs carry autocomplete hints for password managers. The digest is the SHA-384 of css/pico.min.css in @picocss/pico 2.0.6.
std::string expected_page(const std::optional<std::string>& escaped_message) {
    std::vector<Line> lines = {
        {0, "<!DOCTYPE html>"},
        {0, "<html lang=\"en\">"},
        {0, "<head>"},
        {2, "<meta charset=\"UTF-8\">"},
        {2, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"},
        {2, "<title>Sign In \xE2\x80\x94 Tarnwick</title>"},
        {2, "<link rel=\"stylesheet\" href=\"https://cdn.jsdelivr.net/npm/@picocss/pico@2.0.6/css/pico.min.css\" "
            "integrity=\"sha384-7P0NVe9LPDbUCAF+fH2R8Egwz1uqNH83Ns/bfJY0fN2XCDBMUI2S9gGzIOIRBKsA\" "
            "crossorigin=\"anonymous\">"},
        {0, "</head>"},
        {0, "<body>"},
        {2, "<main class=\"container\" style=\"max-width: 420px; margin-top: 4rem\">"},
        {4, "<h2>Tarnwick</h2>"},
        {4, ""},
    };
    if (escaped_message) {
        lines.push_back({6, "<p style=\"color: var(--pico-del-color)\">" + *escaped_message + "</p>"});
        lines.push_back({4, ""});
    }
    const std::vector<Line> rest = {
        {4, "<form method=\"post\" action=\"/login\">"},
        {6, "<label>"},
        {8, "Email"},
        {8, "<input type=\"email\" name=\"email\" required autofocus autocomplete=\"username\">"},
        {6, "</label>"},
        {6, "<label>"},
        {8, "Password"},
        {8, "<input type=\"password\" name=\"password\" required autocomplete=\"current-password\">"},
        {6, "</label>"},
        {6, "<button type=\"submit\">Sign In</button>"},
        {4, "</form>"},
        {2, "</main>"},
        {0, "</body>"},
        {0, "</html>"},
    };
    lines.insert(lines.end(), rest.begin(), rest.end());

    std::string doc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) doc += '\n';
        doc += std::string(static_cast<std::size_t>(lines[i].first), ' ') + lines[i].second;
    }
    return doc;  // no final line feed
}

TEST(LoginPage, WithoutMessageMatchesByteForByte) {
    const std::string page = render(LoginTemplate{});
    EXPECT_EQ(page, expected_page(std::nullopt));
    EXPECT_EQ(page.back(), '>');
    // Heading, the four-space line, then the form straight away.
    EXPECT_NE(page.find("<h2>Tarnwick</h2>\n    \n    <form"), std::string::npos);
}

TEST(LoginPage, WithMessageMatchesByteForByte) {
    EXPECT_EQ(render(LoginTemplate{"Invalid email or password."}),
              expected_page("Invalid email or password."));
}

TEST(LoginPage, MessageIsEscaped) {
    EXPECT_EQ(render(LoginTemplate{"<b>Tom & 'Jerry'\"</b>"}),
              expected_page("&lt;b&gt;Tom &amp; &#x27;Jerry&#x27;&quot;&lt;/b&gt;"));
}

}  // namespace
