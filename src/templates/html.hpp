// Trusted markup versus text. Markup only ever comes from string literals in
// template code; every other value is escaped on its way in, so writing an
// unescaped value is a compile error rather than a review finding.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::templates {

// Replaces exactly & < > " ' and nothing else.
void escape_into(std::string& out, std::string_view text);
std::string escape(std::string_view text);

// A literal piece of markup. The consteval constructor only accepts string
// literals (constant expressions), never runtime text.
class Markup {
public:
    template <std::size_t N>
    consteval Markup(const char (&lit)[N]) : text_(lit, N - 1) {}
    constexpr std::string_view view() const { return text_; }

private:
    std::string_view text_;
};

// An HTML document or fragment under construction.
class Html {
public:
    Html() = default;

    Html& operator<<(Markup m) {
        out_.append(m.view());
        return *this;
    }
    // Text is always escaped.
    Html& operator<<(std::string_view text) {
        escape_into(out_, text);
        return *this;
    }
    Html& operator<<(const std::string& text) { return *this << std::string_view(text); }
    Html& operator<<(const char*) = delete;  // runtime C strings: wrap in string_view explicitly
    template <std::integral I>
        requires(!std::same_as<I, char> && !std::same_as<I, bool>)
    Html& operator<<(I number) {
        out_.append(std::to_string(number));
        return *this;
    }
    // Already-built markup (e.g. page content placed into the frame).
    Html& operator<<(const Html& fragment) {
        out_.append(fragment.out_);
        return *this;
    }

    const std::string& str() const& { return out_; }
    std::string str() && { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

private:
    std::string out_;
};

}  // namespace tarnwick::templates
