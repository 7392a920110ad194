// A channel address put into a link's href: HTML escaping on top of the
// percent-encoding loses nothing and adds nothing, whatever the message.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "templates/html.hpp"
#include "util/channel_address.hpp"
#include "util/text.hpp"

namespace tarnwick::templates {
namespace {

// What a browser makes of an attribute value written by escape(): the five
// entities back to their characters.
std::string unescape_attribute(std::string_view value) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#x27;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (value.substr(i, entity.size()) == entity) {
                out += c;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += value[i++];
    }
    return out;
}

// The href of the one link in `html`.
std::string href_of(std::string_view html) {
    const auto start = html.find("href=\"") + 6;
    return std::string(html.substr(start, html.find('"', start) - start));
}

TEST(ChannelLink, TheHrefUnescapesToTheAddressAndTheAddressDecodesToTheText) {
    const std::string texts[] = {
        "Hi O'Neil, \"ready\" <today> & 50% off #1 = ?",
        "Line 1\r\nLine 2",
        "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xE7\x8E\x8B \xD9\x85\xD8\xAD\xD9\x85\xD8\xAF \xF0\x9F\x98\x80",
        "&amp; is already an entity",
    };
    for (const auto& text : texts) {
        const std::string addresses[] = {
            util::sms_address("447490174794", text),
            util::whatsapp_address("447490174794", text),
            util::mailto_address("o'brien+jobs@example.com", text, text),
        };
        for (const auto& address : addresses) {
            Html link;
            link << R"(<a href=")" << address << R"(">Open</a>)";
            const std::string href = href_of(link.str());
            EXPECT_EQ(href.find_first_of("<>\"'"), std::string::npos) << href;
            EXPECT_EQ(unescape_attribute(href), address);
        }
        // The body is the last field of each: decoded, it is the text.
        const std::string sms = util::sms_address("447490174794", text);
        std::string lf = text;
        if (const auto at = lf.find("\r\n"); at != std::string::npos) lf.erase(at, 1);
        EXPECT_EQ(util::percent_decode_strict(sms.substr(sms.find("body=") + 5)), lf);
    }
}

}  // namespace
}  // namespace tarnwick::templates
