#include "util/channel_address.hpp"

#include <cstddef>

#include "util/text.hpp"

namespace tarnwick::util {

namespace {

// `text` percent-encoded, with each line break (CRLF, LF or a lone CR)
// written as `line_break`.
std::string encode_lines(std::string_view text, std::string_view line_break) {
    std::string out;
    out.reserve(text.size() * 3);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        out += percent_encode(text.substr(start, i - start));
        out += line_break;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    out += percent_encode(text.substr(start));
    return out;
}

// The characters a mailto address keeps as they are besides the unreserved
// ones ("some-delims" without the "," that separates two addresses).
constexpr std::string_view kMailtoAddressKeeps = "!$'()*+;:@";

}  // namespace

std::string sms_address(std::string_view digits, std::string_view text) {
    std::string out = "sms:+" + percent_encode(digits);
    if (!text.empty()) out += "?&body=" + encode_lines(text, "%0A");
    return out;
}

std::string whatsapp_address(std::string_view digits, std::string_view text) {
    std::string out = "https://wa.me/" + percent_encode(digits);
    if (!text.empty()) out += "?text=" + encode_lines(text, "%0A");
    return out;
}

std::string mailto_address(std::string_view address, std::string_view subject, std::string_view body) {
    std::string out = "mailto:" + percent_encode(address, kMailtoAddressKeeps);
    char separator = '?';
    if (!subject.empty()) {
        out += separator;
        out += "subject=" + encode_lines(subject, "%20");
        separator = '&';
    }
    if (!body.empty()) {
        out += separator;
        out += "body=" + encode_lines(body, "%0D%0A");
    }
    return out;
}

}  // namespace tarnwick::util
