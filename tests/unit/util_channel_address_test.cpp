// The addresses that open a messaging app with the message filled in.
#include "util/channel_address.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/text.hpp"

namespace tarnwick::util {
namespace {

// Texts that break a hand-built link, with their encodings: line breaks as
// LF (messaging apps) and as CRLF (mail).
struct Awkward {
    std::string text, lf, crlf;
};
const Awkward kAwkward[] = {
    {"Tom & Jerry", "Tom%20%26%20Jerry", "Tom%20%26%20Jerry"},
    {"#1 + 2 = 3?", "%231%20%2B%202%20%3D%203%3F", "%231%20%2B%202%20%3D%203%3F"},
    {"100% done", "100%25%20done", "100%25%20done"},
    {"a=b&body=evil", "a%3Db%26body%3Devil", "a%3Db%26body%3Devil"},
    {"Line 1\r\nLine 2\nLine 3\rEnd", "Line%201%0ALine%202%0ALine%203%0AEnd", "Line%201%0D%0ALine%202%0D%0ALine%203%0D%0AEnd"},
    {"\n\n", "%0A%0A", "%0D%0A%0D%0A"},
    {"\r\n\r\n", "%0A%0A", "%0D%0A%0D%0A"},
    {"Ready \xF0\x9F\x98\x80", "Ready%20%F0%9F%98%80", "Ready%20%F0%9F%98%80"},
    {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "%D0%98%D0%B2%D0%B0%D0%BD", "%D0%98%D0%B2%D0%B0%D0%BD"},       // Cyrillic
    {"\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", "%E7%8E%8B%E5%B0%8F%E6%98%8E", "%E7%8E%8B%E5%B0%8F%E6%98%8E"},  // CJK
    {"\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF", "%D9%85%D8%AD%D9%85%D8%AF", "%D9%85%D8%AD%D9%85%D8%AF"},       // Arabic
    {"\"Hi\" <b>it's</b>", "%22Hi%22%20%3Cb%3Eit%27s%3C%2Fb%3E", "%22Hi%22%20%3Cb%3Eit%27s%3C%2Fb%3E"},
    {"Order #12/2024: \xC2\xA3" "45.00", "Order%20%2312%2F2024%3A%20%C2%A345.00", "Order%20%2312%2F2024%3A%20%C2%A345.00"},
    {"a-b.c_d~e", "a-b.c_d~e", "a-b.c_d~e"},
};

TEST(ChannelAddress, TheMessageTravelsEncodedInEveryChannel) {
    for (const auto& a : kAwkward) {
        EXPECT_EQ(sms_address("447490174794", a.text), "sms:+447490174794?&body=" + a.lf) << a.text;
        EXPECT_EQ(whatsapp_address("447490174794", a.text), "https://wa.me/447490174794?text=" + a.lf) << a.text;
        EXPECT_EQ(mailto_address("jane@example.com", "Your order", a.text),
                  "mailto:jane@example.com?subject=Your%20order&body=" + a.crlf)
            << a.text;
        // What an app decodes is the text, line breaks as it wants them.
        std::string lf = a.text;
        for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.replace(at, 2, "\n");
        for (auto& c : lf) c = c == '\r' ? '\n' : c;
        EXPECT_EQ(percent_decode_strict(a.lf), lf) << a.text;
    }
}

TEST(ChannelAddress, EmptyPartsAreLeftOut) {
    EXPECT_EQ(sms_address("447490174794", ""), "sms:+447490174794");
    EXPECT_EQ(whatsapp_address("447490174794", ""), "https://wa.me/447490174794");
    EXPECT_EQ(mailto_address("jane@example.com", "", ""), "mailto:jane@example.com");
    EXPECT_EQ(mailto_address("jane@example.com", "Hi", ""), "mailto:jane@example.com?subject=Hi");
    EXPECT_EQ(mailto_address("jane@example.com", "", "Hi"), "mailto:jane@example.com?body=Hi");
}

TEST(ChannelAddress, NothingInTheNumberCanAddAField) {
    // The number comes from international_digits; were it anything else, it
    // still could not end the address part.
    EXPECT_EQ(sms_address("44?body=x", "y"), "sms:+44%3Fbody%3Dx?&body=y");
    EXPECT_EQ(whatsapp_address("44/../x", ""), "https://wa.me/44%2F..%2Fx");
}

TEST(MailtoAddress, TheAddressKeepsWhatMailtoAllowsAndEncodesTheRest) {
    struct Case {
        std::string address, encoded;
    };
    const Case cases[] = {
        {"jane.doe@example.com", "jane.doe@example.com"},
        {"o'brien+jobs@example.co.uk", "o'brien+jobs@example.co.uk"},
        {"a!$*()x;y:z@example.com", "a!$*()x;y:z@example.com"},
        {"a&b?c#d%e@example.org", "a%26b%3Fc%23d%25e@example.org"},
        {"\"john doe\"@example.com", "%22john%20doe%22@example.com"},
        {"a,b@example.org", "a%2Cb@example.org"},  // one address, never two
        {"user/dept=it@example.org", "user%2Fdept%3Dit@example.org"},
        {"\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@example.com", "%D0%B8%D0%B2%D0%B0%D0%BD@example.com"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mailto_address(c.address, "", ""), "mailto:" + c.encoded) << c.address;
        EXPECT_EQ(percent_decode_strict(c.encoded), c.address);
    }
}

TEST(MailtoAddress, TheSubjectStaysOneLine) {
    EXPECT_EQ(mailto_address("j@example.com", "Ready\r\nto collect\n", "x"),
              "mailto:j@example.com?subject=Ready%20to%20collect%20&body=x");
    EXPECT_EQ(mailto_address("j@example.com", "Tom & Jerry #2", "x"),
              "mailto:j@example.com?subject=Tom%20%26%20Jerry%20%232&body=x");
}

}  // namespace
}  // namespace tarnwick::util
