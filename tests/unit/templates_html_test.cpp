#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "templates/html.hpp"

namespace {

using tarnwick::templates::escape;
using tarnwick::templates::Html;
using tarnwick::templates::js_string_body;
using tarnwick::templates::Markup;

// --- What the type system lets through -------------------------------------

// Text goes in (and is escaped); a runtime char pointer has no way in at all.
template <class T>
concept Insertable = requires(Html h, T value) { h << value; };
static_assert(Insertable<std::string_view>);
static_assert(Insertable<const std::string&>);
static_assert(Insertable<const char (&)[4]>);  // a literal, taken as markup
static_assert(Insertable<std::int64_t>);
static_assert(!Insertable<const char*>);
static_assert(!Insertable<char*>);
static_assert(!Insertable<char>);
static_assert(!Insertable<bool>);
static_assert(!std::is_constructible_v<Markup, std::string_view>);
static_assert(!std::is_constructible_v<Markup, const std::string&>);
static_assert(!std::is_constructible_v<Markup, const char*>);
// A runtime char array cannot become Markup either: the consteval constructor
// must read the array at compile time, so
//     char buf[] = "<b>";  Html{} << buf;   // or Markup{buf}
// is rejected by the compiler. A failing consteval call is a hard error, not
// a substitution failure, so it cannot be probed with a requires-expression.

// std::string at compile time needs a library/compiler pair that supports it;
// Clang before 15 cannot evaluate libstdc++'s string in constant expressions.
#if !defined(__clang__) || __clang_major__ >= 15
static_assert([] {
    Html h;
    h << std::string_view("<a href=\"x\">Tom & 'Jerry'</a>");
    return h.str() == "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;";
}());
static_assert([] {
    Html h;
    h << "<b>" << std::string_view("<") << "</b>";
    return h.str() == "<b>&lt;</b>";
}());
#endif

// --- Escaping ----------------------------------------------------------------

TEST(Escape, ReplacesExactlyTheFiveCharacters) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    for (const auto& c : {
             Case{"", ""},
             Case{"plain text", "plain text"},
             Case{"&", "&amp;"},
             Case{"<", "&lt;"},
             Case{">", "&gt;"},
             Case{"\"", "&quot;"},
             Case{"'", "&#x27;"},
             Case{"O'Brien & Sons", "O&#x27;Brien &amp; Sons"},
             Case{"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
             Case{"&amp;", "&amp;amp;"},  // already-escaped text is escaped again
             Case{"a/b=c?d#e%20`~!@$^*()[]{}\\|;:,.", "a/b=c?d#e%20`~!@$^*()[]{}\\|;:,."},
             Case{"Zoë — 東京 \xF0\x9F\x94\xA7", "Zoë — 東京 \xF0\x9F\x94\xA7"},
             Case{"line\nbreak\ttab\r", "line\nbreak\ttab\r"},
             Case{"\xFF\xFE<\x80", "\xFF\xFE&lt;\x80"},  // invalid UTF-8 passes through
             Case{std::string_view("a\0<", 3), std::string_view("a\0&lt;", 6)},
             Case{"<<>>", "&lt;&lt;&gt;&gt;"},
         }) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(escape(c.in), c.out);
        Html h;
        h << c.in;
        EXPECT_EQ(h.str(), c.out);
    }
}

TEST(Escape, EveryByteValue) {
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    std::string expected;
    for (char c : all) {
        switch (c) {
            case '&': expected += "&amp;"; break;
            case '<': expected += "&lt;"; break;
            case '>': expected += "&gt;"; break;
            case '"': expected += "&quot;"; break;
            case '\'': expected += "&#x27;"; break;
            default: expected += c;
        }
    }
    EXPECT_EQ(escape(all), expected);
}

TEST(Escape, AppendsToWhatIsAlreadyThere) {
    std::string out = "<kept>";
    tarnwick::templates::escape_into(out, "a<b");
    tarnwick::templates::escape_into(out, "");
    tarnwick::templates::escape_into(out, "'");
    EXPECT_EQ(out, "<kept>a&lt;b&#x27;");
}

TEST(Escape, MeasuresExactlyWhatItWrites) {
    using tarnwick::templates::escaped_size;
    using tarnwick::templates::kMaxEscapeFactor;
    const std::string cases[] = {"",           "plain text", "\"",          std::string(1000, '"'),
                                 "a\"b'c<d>e&f", "&&&&",       "\xE2\x80\xA8<", std::string(3, '\0') + "<"};
    for (const auto& text : cases) {
        std::string out = "x";
        tarnwick::templates::escape_into(out, text);
        EXPECT_EQ(out.size(), 1 + escaped_size(text)) << text;
        EXPECT_LE(escaped_size(text), kMaxEscapeFactor * text.size()) << text;
    }
}

// --- Html builder --------------------------------------------------------------

TEST(Html, MixesMarkupTextNumbersAndFragments) {
    Html inner;
    inner << "<i>" << std::string("x&y") << "</i>";
    Html h;
    h << "<p data-n=\"" << std::int64_t{42} << "\">" << inner << "</p>";
    EXPECT_EQ(h.str(), "<p data-n=\"42\"><i>x&amp;y</i></p>");
}

TEST(Html, WritesIntegersInDecimal) {
    struct Case {
        std::int64_t value;
        std::string_view text;
    };
    for (const auto& c : {Case{0, "0"}, Case{7, "7"}, Case{-1, "-1"}, Case{1234567890, "1234567890"},
                          Case{std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
                          Case{std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"}}) {
        Html h;
        h << c.value;
        EXPECT_EQ(h.str(), c.text);
    }
    Html h;
    h << std::numeric_limits<std::uint64_t>::max() << " " << short{-32768};
    EXPECT_EQ(h.str(), "18446744073709551615 -32768");
}

// --- Script string bodies ------------------------------------------------------

TEST(JsStringBody, EscapesWhatCouldEndTheStringOrTheElement) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    for (const auto& c : {
             Case{"", ""},
             Case{"Plain Name", "Plain Name"},
             Case{"O'Brien", "O\\'Brien"},
             Case{"say \"hi\"", "say \\\"hi\\\""},
             Case{"back\\slash", "back\\\\slash"},
             Case{"</script><b>", "\\x3C/script\\x3E\\x3Cb\\x3E"},
             Case{"Tom & Jerry", "Tom \\x26 Jerry"},
             Case{"two\nlines\r", "two\\nlines\\r"},
             Case{"tab\tbell\x07" "esc\x1B", "tab\\x09bell\\x07esc\\x1B"},
             Case{std::string_view("nul\0", 4), "nul\\x00"},
             Case{"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c"},
             // Other characters, including other E2 80 xx ones and truncated
             // sequences, are left alone.
             Case{"\xE2\x80\x94 Zoë", "\xE2\x80\x94 Zoë"},
             Case{"end\xE2\x80", "end\xE2\x80"},
             Case{"del\x7F/", "del\x7F/"},
         }) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(js_string_body(c.in), c.out);
    }
}

TEST(JsStringBody, ThenHtmlEscapedForAnAttribute) {
    // What ends up inside onsubmit="…": no raw quote of either kind, no tag
    // characters, no ampersand that is not an entity.
    Html h;
    h << std::string("return confirm('Delete user ") + js_string_body("O'Brien") + "?')";
    EXPECT_EQ(h.str(), "return confirm(&#x27;Delete user O\\&#x27;Brien?&#x27;)");
}

}  // namespace
