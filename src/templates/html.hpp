// Trusted markup versus text. Markup only ever comes from string literals in
// template code; every other value is escaped on its way in, so writing an
// unescaped value is a compile error rather than a review finding.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarnwick::templates {

namespace detail {

// Entity for each byte that needs one; empty for bytes written as they are.
constexpr std::string_view html_entity(unsigned char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&#x27;";
        default: return {};
    }
}

// For each byte, how many bytes its entity adds (0: written as it is).
inline constexpr std::array<std::uint8_t, 256> kEscapeGrowth = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        const auto entity = html_entity(static_cast<unsigned char>(c));
        table[c] = static_cast<std::uint8_t>(entity.empty() ? 0 : entity.size() - 1);
    }
    return table;
}();

}  // namespace detail

// The most a text can grow by when escaped: one byte becomes at most six
// ("&quot;"), so kMaxEscapeFactor times a text's size always holds it.
inline constexpr std::size_t kMaxEscapeFactor = 6;

// The size of `text` once escaped, for sizing a page's buffer exactly.
constexpr std::size_t escaped_size(std::string_view text) {
    std::size_t size = text.size();
    for (const char ch : text) size += detail::kEscapeGrowth[static_cast<unsigned char>(ch)];
    return size;
}

// Replaces exactly & < > " ' and nothing else. One pass measures the escaped
// size, so the output grows at most once; a second writes runs of ordinary
// bytes in one piece and each entity in place. This is on the path of every
// rendered table row, and of texts made of nothing but quotes.
constexpr void escape_into(std::string& out, std::string_view text) {
    const std::size_t growth = escaped_size(text) - text.size();
    if (growth == 0) {
        out.append(text);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + text.size() + growth);
    char* dst = out.data() + at;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (detail::kEscapeGrowth[c] == 0) continue;
        std::char_traits<char>::copy(dst, text.data() + run, i - run);
        dst += i - run;
        const auto entity = detail::html_entity(c);
        std::char_traits<char>::copy(dst, entity.data(), entity.size());
        dst += entity.size();
        run = i + 1;
    }
    std::char_traits<char>::copy(dst, text.data() + run, text.size() - run);
}
std::string escape(std::string_view text);

// The body of a single- or double-quoted JavaScript string literal holding
// `text`: backslash and both quotes are backslash-escaped; < > & become \x3C
// \x3E \x26; line feed and carriage return become \n and \r; U+2028/U+2029
// become \u2028/\u2029; other control bytes below 0x20 become \xHH. The
// result is text, not markup: it still goes through HTML escaping when it
// is placed into an attribute.
std::string js_string_body(std::string_view text);

// A literal piece of markup. The consteval constructor only accepts constant
// expressions: a string literal works, a runtime char array does not compile
// (its characters cannot be read at compile time).
class Markup {
public:
    template <std::size_t N>
    consteval Markup(const char (&lit)[N]) : text_(lit, N - 1) {
        if (lit[N - 1] != '\0') throw "markup must be a string literal";
    }
    constexpr std::string_view view() const { return text_; }

private:
    std::string_view text_;
};

// Exactly std::string or std::string_view: no implicit conversions, so a
// string literal can only become Markup and a char pointer matches nothing.
template <class T>
concept Text = std::same_as<std::remove_cvref_t<T>, std::string> ||
               std::same_as<std::remove_cvref_t<T>, std::string_view>;

// An HTML document or fragment under construction.
class Html {
public:
    constexpr Html() = default;

    constexpr Html& operator<<(Markup m) {
        out_.append(m.view());
        return *this;
    }
    // Text is always escaped.
    template <Text T>
    constexpr Html& operator<<(const T& text) {
        escape_into(out_, std::string_view(text));
        return *this;
    }
    // Runtime C strings have no overload: wrap them in std::string_view.
    template <class T>
        requires std::same_as<std::remove_cvref_t<T>, const char*> ||
                 std::same_as<std::remove_cvref_t<T>, char*>
    Html& operator<<(T&&) = delete;
    // Decimal digits; they need no escaping.
    template <std::integral I>
        requires(!std::same_as<I, char> && !std::same_as<I, bool>)
    constexpr Html& operator<<(I number) {
        std::array<char, 24> buf{};
        std::size_t n = buf.size();
        using U = std::make_unsigned_t<I>;
        bool negative = false;
        if constexpr (std::is_signed_v<I>) negative = number < 0;
        // Unsigned arithmetic: the magnitude of the most negative value fits.
        U magnitude = static_cast<U>(number);
        if (negative) magnitude = static_cast<U>(U{0} - magnitude);
        do {
            buf[--n] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) buf[--n] = '-';
        out_.append(buf.data() + n, buf.size() - n);
        return *this;
    }
    // Already-built markup (e.g. page content placed into the frame).
    constexpr Html& operator<<(const Html& fragment) {
        out_.append(fragment.out_);
        return *this;
    }

    constexpr const std::string& str() const& { return out_; }
    constexpr std::string str() && { return std::move(out_); }
    constexpr void reserve(std::size_t n) { out_.reserve(n); }
    constexpr std::size_t size() const { return out_.size(); }

private:
    std::string out_;
};

}  // namespace tarnwick::templates
