#include "templates/html.hpp"

namespace tarnwick::templates {

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    escape_into(out, text);
    return out;
}

std::string js_string_body(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t run = 0;
    auto flush = [&](std::size_t end) { out.append(text.data() + run, end - run); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view replacement;
        std::size_t consumed = 1;
        char hex[4] = {'\\', 'x', '0', '0'};
        switch (c) {
            case '\\': replacement = "\\\\"; break;
            case '\'': replacement = "\\'"; break;
            case '"': replacement = "\\\""; break;
            case '<': replacement = "\\x3C"; break;
            case '>': replacement = "\\x3E"; break;
            case '&': replacement = "\\x26"; break;
            case '\n': replacement = "\\n"; break;
            case '\r': replacement = "\\r"; break;
            case 0xE2:
                // U+2028 and U+2029 end a line inside older script parsers.
                if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
                    const auto last = static_cast<unsigned char>(text[i + 2]);
                    if (last == 0xA8) replacement = "\\u2028";
                    if (last == 0xA9) replacement = "\\u2029";
                    if (!replacement.empty()) consumed = 3;
                }
                break;
            default:
                if (c < 0x20) {
                    hex[2] = kHex[c >> 4];
                    hex[3] = kHex[c & 0xF];
                    replacement = std::string_view(hex, 4);
                }
                break;
        }
        if (replacement.empty()) continue;
        flush(i);
        out.append(replacement);
        i += consumed - 1;
        run = i + 1;
    }
    flush(text.size());
    return out;
}

}  // namespace tarnwick::templates
